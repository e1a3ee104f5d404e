// Black-box tests of brumo-mkpdf and of the manuals the build renders with it.

#include <QtTest>

namespace {

// Runs the PDF tool as a child process on small Markdown inputs written to a temporary directory,
// then judges it from outside by its exit code, its printed output and the bytes of the PDF. The
// tests that render go through write() for inputs and runTool() for the run, while the documents
// test starts nothing and inspects manuals already rendered. The temporary directory is shared by
// the tests and their data rows, so files outlive the row that made them and a reused output name
// has to be cleared first.
QString tool()
{
    // Read anew on each call; an unset variable gives an empty path, which initTestCase() rejects.
    return qEnvironmentVariable("BRUMO_MKPDF");
}

// Counts page objects ("/Type /Page", not "/Type /Pages") in a PDF file.
int pageObjects(const QByteArray &pdf)
{
    // The match is on raw bytes, so it sees only page dictionaries stored uncompressed and spelled
    // with exactly this spacing.
    const QByteArray key("/Type /Page");
    int count = 0;
    for (int at = pdf.indexOf(key); at >= 0; at = pdf.indexOf(key, at + key.size())) {
        const int next = at + key.size();
        // The bounds test comes first because at() needs a valid index; a key that ends the data
        // counts as a page.
        if (next >= pdf.size() || pdf.at(next) != 's')
            ++count;
    }
    return count;
}

// The rule by which the Help and About views pick a manual from "documents":
// the name ends with ".pdf", has something before it and holds ".pdf" nowhere else.
bool openableName(const QString &name)
{
    // indexOf() finds the first ".pdf", so "a.pdf" passes (1 == 5 - 4) and "a.pdf.pdf" fails (1
    // against 9 - 4 = 5). The comparison is case-sensitive.
    return name.endsWith(QLatin1String(".pdf")) && name.size() > 4 &&
           name.indexOf(QLatin1String(".pdf")) == name.size() - 4;
}

} // namespace

class tst_MkPdf : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void pageBreaks_data();
    void pageBreaks();
    void longTextFlowsOverPages();
    void placeholders();
    void failuresLeaveNoOutput_data();
    void failuresLeaveNoOutput();
    void failureKeepsExistingOutput();
    void documents_data();
    void documents();

private:
    QString write(const QString &name, const QByteArray &content);
    int runTool(const QStringList &args, QByteArray *output = nullptr);
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir mDir;
};

// Qt Test calls this before the other tests and skips them all if it fails, so they can rely on
// the tool and the directory.
void tst_MkPdf::initTestCase()
{
    QVERIFY2(QFileInfo(tool()).isExecutable(), qPrintable("BRUMO_MKPDF is not an executable: " + tool()));
    QVERIFY(mDir.isValid());
}

// Returns the full path, or an empty string if the file can't be opened or is written short. An
// existing file of that name is replaced.
QString tst_MkPdf::write(const QString &name, const QByteArray &content)
{
    const QString path = mDir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    // The QFile is closed on return, which flushes the content before the tool reads it.
    return path;
}

// Returns the tool's exit code, -1 if it didn't start or finish within 60 seconds, or -2 if it
// crashed. On -1 the caller's output is left untouched.
int tst_MkPdf::runTool(const QStringList &args, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool(), args);
    if (!process.waitForFinished(60000))
        return -1;
    const QByteArray out = process.readAll();
    // Handed over before the crash check, so a crashed run still shows what it printed.
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit)
        return -2;
    return process.exitCode();
}

void tst_MkPdf::pageBreaks_data()
{
    QTest::addColumn<QByteArray>("markdown");
    QTest::addColumn<int>("pages");
    // The expected count is the number of effective breaks plus one: two breaks give 3 pages, and
    // a marker inside a fence gives none, so 1.
    QTest::newRow("one short page") << QByteArray("# Заголовок\n\nОдин абзац.\n") << 1;
    QTest::newRow("two breaks") << QByteArray("# Один\n\n\\newpage\n\n## Два\n\ntext\n\n\\newpage\n\nТри\n") << 3;
    QTest::newRow("break inside fenced code is text") << QByteArray("Текст\n\n```\n\\newpage\n```\n\nконец\n") << 1;
    QTest::newRow("break with CRLF line ends") << QByteArray("A\r\n\r\n\\newpage\r\n\r\nB\r\n") << 2;
}

void tst_MkPdf::pageBreaks()
{
    QFETCH(QByteArray, markdown);
    QFETCH(int, pages);
    const QString in = write(QStringLiteral("breaks.md"), markdown);
    const QString out = mDir.filePath(QStringLiteral("breaks.pdf"));
    // Rows share this name; a PDF left by the previous row could otherwise be mistaken for this
    // one's.
    QFile::remove(out);
    QByteArray log;
    QCOMPARE(runTool({QStringLiteral("-t"), QStringLiteral("Проба"), QStringLiteral("-o"), out, in}, &log), 0);

    QFile pdf(out);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY2(bytes.size() > 2000, QByteArray::number(bytes.size()));
    QCOMPARE(pageObjects(bytes), pages);
    // The tool's own count must agree with the one found in the bytes. The leading ": " stops "11
    // page(s)" from matching an expected 1.
    QVERIFY2(log.contains(QByteArray(": ") + QByteArray::number(pages) + " page(s)"), log);
}

void tst_MkPdf::longTextFlowsOverPages()
{
    // Two inputs are joined in order: 60 + 60 numbered paragraphs cannot fit on one A4 page.
    QByteArray first, second;
    for (int i = 0; i < 60; ++i) {
        first += "Абзац " + QByteArray::number(i) + " первого файла.\n\n";
        second += "Абзац " + QByteArray::number(i) + " второго файла.\n\n";
    }
    const QString a = write(QStringLiteral("a.md"), first);
    const QString b = write(QStringLiteral("b.md"), second);
    const QString outA = mDir.filePath(QStringLiteral("a.pdf"));
    const QString outAB = mDir.filePath(QStringLiteral("ab.pdf"));
    QCOMPARE(runTool({QStringLiteral("-o"), outA, a}), 0);
    QCOMPARE(runTool({QStringLiteral("-o"), outAB, a, b}), 0);

    QFile fa(outA), fab(outAB);
    QVERIFY(fa.open(QIODevice::ReadOnly));
    QVERIFY(fab.open(QIODevice::ReadOnly));
    const int pagesA = pageObjects(fa.readAll());
    const int pagesAB = pageObjects(fab.readAll());
    // Without any break marker, two or more pages prove that text flows on by itself; the strict
    // comparison below proves that the second input added to the first.
    QVERIFY2(pagesA >= 2, QByteArray::number(pagesA));
    QVERIFY2(pagesAB > pagesA, QByteArray::number(pagesAB));
}

void tst_MkPdf::placeholders()
{
    const QString vars = write(QStringLiteral("vars.json"), R"({"company": "ООО «Проба»", "year": 2021})");
    // The placeholders differ on purpose: one is tight with a string value, the other has inner
    // spaces and a number.
    const QString in = write(QStringLiteral("vars.md"), "# {{company}}\n\nГод {{ year }}.\n");
    const QString out = mDir.filePath(QStringLiteral("vars.pdf"));
    QCOMPARE(runTool({QStringLiteral("--vars"), vars, QStringLiteral("-o"), out, in}), 0);
    QVERIFY(QFileInfo(out).size() > 2000);

    // The same source without the variables is refused: a placeholder never reaches paper.
    const QString out2 = mDir.filePath(QStringLiteral("novars.pdf"));
    QByteArray log;
    QVERIFY(runTool({QStringLiteral("-o"), out2, in}, &log) != 0);
    QVERIFY2(log.contains("{{company}}"), log);
    QVERIFY(!QFile::exists(out2));
}

void tst_MkPdf::failuresLeaveNoOutput_data()
{
    QTest::addColumn<QStringList>("args");
    const QString ok = QStringLiteral("ok.md");
    QTest::newRow("missing input") << QStringList{QStringLiteral("missing.md")};
    QTest::newRow("second input missing") << QStringList{ok, QStringLiteral("missing.md")};
    QTest::newRow("unknown placeholder") << QStringList{QStringLiteral("unknown.md")};
    QTest::newRow("vars not a JSON object") << QStringList{QStringLiteral("--vars"), QStringLiteral("array.json"), ok};
    QTest::newRow("vars file missing") << QStringList{QStringLiteral("--vars"), QStringLiteral("none.json"), ok};
}

void tst_MkPdf::failuresLeaveNoOutput()
{
    QFETCH(QStringList, args);
    // Written for every row, needed or not. No test creates missing.md or none.json, so those stay
    // absent.
    QVERIFY(!write(QStringLiteral("ok.md"), "ok\n").isEmpty());
    QVERIFY(!write(QStringLiteral("unknown.md"), "{{nothing}}\n").isEmpty());
    QVERIFY(!write(QStringLiteral("array.json"), "[1, 2]").isEmpty());
    QStringList full;
    // Rows hold bare names because the directory is known only at run time: "--vars" passes
    // unchanged, "array.json" becomes a path in the temporary directory.
    for (const QString &arg : args)
        full << (arg.startsWith(QLatin1Char('-')) ? arg : mDir.filePath(arg));
    const QString out = mDir.filePath(QStringLiteral("fail.pdf"));
    QFile::remove(out);
    full << QStringLiteral("-o") << out;
    const int code = runTool(full);
    // Strictly positive, so a timeout (-1) or a crash (-2) doesn't pass for an orderly refusal.
    QVERIFY2(code > 0, QByteArray::number(code));
    QVERIFY(!QFile::exists(out));
}

// A tool that truncated its output file before checking its inputs would fail here, since the old
// bytes must survive exactly.
void tst_MkPdf::failureKeepsExistingOutput()
{
    const QString out = write(QStringLiteral("keep.pdf"), "previous contents");
    QVERIFY(runTool({QStringLiteral("-o"), out, mDir.filePath(QStringLiteral("missing.md"))}) > 0);
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("previous contents"));
}

void tst_MkPdf::documents_data()
{
    QTest::addColumn<QString>("prefix");
    // The prefixes stop in mid-word, so the rest of the file name may vary.
    QTest::newRow("server") << QStringLiteral("БРУМО-СЕРВЕР. Руководство по экс");
    QTest::newRow("modem") << QStringLiteral("БРУМО-МОДЕМ. Руководство по экс");
    QTest::newRow("client") << QStringLiteral("БРУМО-КЛИЕНТ. Руководство по экс");
    QTest::newRow("licence") << QStringLiteral("Лицензионное соглашение");
}

void tst_MkPdf::documents()
{
    QFETCH(QString, prefix);
    const QDir dir(qEnvironmentVariable("BRUMO_DOCUMENTS_DIR"));
    QVERIFY2(dir.exists(), qPrintable(dir.path()));
    QStringList found;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        if (openableName(name) && name.startsWith(prefix))
            found << name;
    }
    // None means a missing manual, two an ambiguous choice. A mismatch also ends the test before
    // first() is called on an empty list.
    QCOMPARE(found.size(), 1);

    QFile file(dir.filePath(found.first()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // A title page and at least one page of text.
    QVERIFY2(pageObjects(bytes) >= 2, qPrintable(found.first()));
}

QTEST_GUILESS_MAIN(tst_MkPdf)
#include "tst_mkpdf.moc"
