// Tag lists as CSV: the written form, the round trip through it, what a
// spreadsheet may hand back (other delimiter, decimal comma, missing columns,
// quoting), and every row that cannot be read reported by its line with
// nothing imported.
#include "iec104taglist.h"
#include "tagcsv.h"
#include "tagfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// Sets only the name and leaves each other field at its struct default. The second row expected in
// writtenForm depends on those defaults: device 1, zeros, useSpont false, useTag true.
tagIec104 named(const QString &name)
{
    tagIec104 t;
    t.name = name;
    return t;
}
} // namespace

// Qt Test calls a slot ending in _data to build a table, then runs the slot of the same name once
// per row. The two names must stay in step, or QFETCH finds no data.
class TestTagCsv : public QObject
{
    Q_OBJECT

private slots:
    void writtenForm();
    void roundTrip();
    void reading_data();
    void reading();
    void errors_data();
    void errors();
    void importReplacesOnlyWhenClean();
    void exportToFileUrl();
};

// Pins the exact text for two tags, one with most fields set and one with nothing but a name, so a
// change of column order, quoting or number format shows here.
void TestTagCsv::writtenForm()
{
    tagIec104 t = named(QStringLiteral("Uab; \"фаза\""));
    // Each value differs from the default so that its column can be recognised in the row. The
    // hexadecimal 0x10 comes out as decimal 16.
    t.addrDevModbusRTU = 3;
    t.addrModbusRTU = 0x10;
    t.typeModbusRTU = TypeModbusFloat32;
    t.addrIec104 = 700;
    t.typeIec104 = TypeIec104_M_ME_NC_1;
    t.useSpont = true;
    t.functionModbusRTU = 4;
    t.multiplier = 0.1;
    t.offset = -273.15;
    const QByteArray csv = TagCsv::tagsToCsv({t, named(QStringLiteral("=HYPERLINK(\"x\")"))});
    // The byte order mark is checked as raw bytes and then cut off with mid(3), its length in
    // UTF-8, so that the first header key can be compared without it.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4); // header, two rows, nothing after the last CRLF
    // The headings are the keys of the tag JSON. Reading finds columns by these keys and not by
    // position, so renaming one makes older CSV files unreadable.
    QCOMPARE(lines.at(0), QStringLiteral("tags;addrDevModbusRTU;addrModbusRTU;typeValueModbusRTU;fixPointOrBit;"
                                         "addrIec104;typeTagIec104;useSpont;useTag;functionModbusRTU;lowWordFirst;"
                                         "multiplier;offset;timeTagIec104;groupIec104"));
    // The name holds the delimiter and quotes, so the field is quoted and its inner quotes
    // doubled. Fractions take a decimal comma, which cannot clash because the delimiter is a
    // semicolon. Options left at their defaults (low word first, time tag, group) are empty
    // fields.
    QCOMPARE(lines.at(1), QStringLiteral("\"Uab; \"\"фаза\"\"\";3;16;5;0;700;2;true;true;4;;0,1;-273,15;;"));
    // A name a spreadsheet would run as a formula is written as text.
    QCOMPARE(lines.at(2), QStringLiteral("\"'=HYPERLINK(\"\"x\"\")\";1;0;0;0;0;0;false;true;;;;;;"));
    QCOMPARE(lines.at(3), QString());
}

void TestTagCsv::roundTrip()
{
    QList<tagIec104> tags;
    // Each name strains one rule: delimiters, a line break, quotes, the leading characters that
    // start a formula, outer spaces, no name. The names with leading apostrophes matter because
    // the writer adds one itself in front of a formula, and reading must not strip an apostrophe
    // that belongs to the name.
    const QStringList names{QStringLiteral("Ток фазы A"), QStringLiteral("a;b,c"),    QStringLiteral("две\nстроки"),
                            QStringLiteral("\"quoted\""), QStringLiteral("=1+1"),     QStringLiteral("-минус"),
                            QStringLiteral("+plus"),      QStringLiteral("@at"),      QStringLiteral("'apostrophe"),
                            QStringLiteral("''two"),      QStringLiteral(" spaces "), QString()};
    for (int i = 0; i < names.size(); ++i) {
        tagIec104 t = named(names.at(i));
        // With twelve names, i runs from 0 to 11, so the addresses count down from their starting
        // values (247 to 236 here) and every tag differs from its neighbours.
        t.addrDevModbusRTU = 247 - i;
        t.addrModbusRTU = 0xFFFF - i;
        t.typeModbusRTU = i % 6;
        t.fixPointOrBit = i - 3;
        t.addrIec104 = 16777215 - i;
        t.typeIec104 = i % 5;
        t.useSpont = i % 2;
        t.use = i % 3 != 0;
        // The list has eight entries, so i % 8 stays inside it; tags 8 to 11 use the first four
        // again.
        t.functionModbusRTU = QList<int>{0, 1, 2, 3, 4, 5, 6, 16}.at(i % 8);
        t.lowWordFirst = i % 4 == 1;
        // Tag 0 keeps the default 1.0. The others get 1/3, 1/4 and so on to 1/13, many without a
        // finite decimal form, so the text must carry enough digits to give the same configuration
        // back.
        t.multiplier = i == 0 ? 1.0 : 1.0 / (i + 2);
        // For i = 0 this gives negative zero, which compares equal to the default 0.0.
        t.offset = i * -0.3;
        tags.append(t);
    }
    // One more tag for the ends of the signed 32-bit range, a very small multiplier and an offset
    // with many digits.
    tags.append(named(QStringLiteral("extremes")));
    tags.last().addrIec104 = std::numeric_limits<qint32>::min();
    tags.last().fixPointOrBit = std::numeric_limits<qint32>::max();
    tags.last().multiplier = 1e-300;
    tags.last().offset = 123456789.125;

    QStringList errors;
    const QList<tagIec104> back = TagCsv::tagsFromCsv(TagCsv::tagsToCsv(tags), &errors);
    // Checked before the size, because a list with any error comes back empty and the messages
    // tell more than a wrong count.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    QCOMPARE(back.size(), tags.size());
    for (int i = 0; i < tags.size(); ++i)
        QVERIFY2(sameTagConfiguration(back.at(i), tags.at(i)), qPrintable(tagIec104ToText(back.at(i))));
    // The run-time fields start over as after reading a tag file.
    QCOMPARE(back.at(0).quality, tagIec104::initialQuality(back.at(0).use));
    // Tag 0 is unused (0 % 3 is 0) and tag 1 is used, so both starting qualities are covered.
    QCOMPARE(back.at(1).quality, tagIec104::initialQuality(back.at(1).use));
}

// The last four columns are parallel lists with one entry for each tag expected. A CSV column left
// out of the input is expected at its default: 0 for addresses, 1 for the multiplier.
void TestTagCsv::reading_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("ioas");
    QTest::addColumn<QList<int>>("registers");
    QTest::addColumn<QList<double>>("multipliers");

    QTest::newRow("commas, quoted comma, LF, no BOM")
        << QByteArray("tags,addrIec104,addrModbusRTU,multiplier\n\"a,b\",1,2,0.5\nc,3,4,2\n") << QStringList{"a,b", "c"}
        << QList<int>{1, 3} << QList<int>{2, 4} << QList<double>{0.5, 2};
    // Integers may be hexadecimal: 0x1A is 26. The decimal comma is read as a fraction because the
    // semicolon separates the fields.
    QTest::newRow("semicolons, decimal comma, CRLF, BOM")
        << QByteArray("\xEF\xBB\xBFtags;addrIec104;addrModbusRTU;multiplier\r\nx;10;0x1A;0,25\r\n") << QStringList{"x"}
        << QList<int>{10} << QList<int>{26} << QList<double>{0.25};
    // A negative register is read as it stands; only values that do not fit the integer type are
    // refused.
    QTest::newRow("columns in another order, others missing")
        << QByteArray("multiplier;addrModbusRTU;tags\n3;-5;y\n") << QStringList{"y"} << QList<int>{0} << QList<int>{-5}
        << QList<double>{3};
    // A row counts as blank when all its fields are empty, even if one is written as a pair of
    // quotes. A fully empty line is skipped too and is not reported for its number of fields.
    QTest::newRow("empty fields give defaults, blank rows skipped")
        << QByteArray("tags;addrIec104;addrModbusRTU;multiplier\n;;;\nz;;;\n\n;\"\";;\n") << QStringList{"z"}
        << QList<int>{0} << QList<int>{0} << QList<double>{1};
    QTest::newRow("line break and quotes inside a name, no final line break")
        << QByteArray("tags;addrIec104\n\"two\r\nlines \"\"q\"\"\";7") << QStringList{"two\r\nlines \"q\""}
        << QList<int>{7} << QList<int>{0} << QList<double>{1};
    QTest::newRow("a semicolon header with commas inside quotes")
        << QByteArray("\"tags\";\"addrIec104\"\n\"a,b,c\";8\n") << QStringList{"a,b,c"} << QList<int>{8}
        << QList<int>{0} << QList<double>{1};
    // A header without rows is a valid, empty list, unlike an empty file, which is an error.
    QTest::newRow("header only") << QByteArray("tags;addrIec104\r\n") << QStringList{} << QList<int>{} << QList<int>{}
                                 << QList<double>{};
    // Keys and numbers are trimmed. Names are not, as " spaces " in roundTrip shows.
    QTest::newRow("spaces around numbers and keys") << QByteArray(" tags ; addrIec104 \nn; 12 \n") << QStringList{"n"}
                                                    << QList<int>{12} << QList<int>{0} << QList<double>{1};
}

void TestTagCsv::reading()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, ioas);
    QFETCH(QList<int>, registers);
    QFETCH(QList<double>, multipliers);
    QStringList errors;
    const QList<tagIec104> tags = TagCsv::tagsFromCsv(csv, &errors);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    // A failed QCOMPARE leaves the function, so the loop below cannot index past the expected
    // lists.
    QCOMPARE(tags.size(), names.size());
    for (int i = 0; i < tags.size(); ++i) {
        QCOMPARE(tags.at(i).name, names.at(i));
        QCOMPARE(tags.at(i).addrIec104, ioas.at(i));
        QCOMPARE(tags.at(i).addrModbusRTU, registers.at(i));
        QCOMPARE(tags.at(i).multiplier, multipliers.at(i));
        QCOMPARE(tags.at(i).addrDevModbusRTU, 1); // missing: the tag file's default
        QCOMPARE(tags.at(i).use, true);
    }
}

void TestTagCsv::errors_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("expected"); // every message, in order

    QTest::newRow("empty file") << QByteArray() << QStringList{"Строка 1: нет строки заголовка с ключами тегов"};
    // Header faults are gathered, not stopped at the first one. The data row fits the four columns
    // and adds no message.
    QTest::newRow("unknown and repeated columns")
        << QByteArray("tags;name;addrIec104;tags\na;b;1;c\n")
        << QStringList{"Строка 1: неизвестный столбец «name»", "Строка 1: столбец «tags» указан дважды"};
    QTest::newRow("bad values, each reported with its line and column")
        << QByteArray("tags;addrIec104;useSpont;multiplier\na;1;true;1\nb;x1;true;1\nc;2;yes;1\nd;3;false;1e999\n")
        << QStringList{"Строка 3, столбец «addrIec104»: «x1» не целое число",
                       "Строка 4, столбец «useSpont»: «yes» не true или false",
                       "Строка 5, столбец «multiplier»: «1e999» не число"};
    // 2147483648 is one more than a signed 32-bit integer can hold; it is reported, not wrapped.
    QTest::newRow("integer out of range, fraction")
        << QByteArray("tags;addrIec104\na;2147483648\nb;1.5\nc;0xZZ\n")
        << QStringList{"Строка 2, столбец «addrIec104»: «2147483648» не целое число",
                       "Строка 3, столбец «addrIec104»: «1.5» не целое число",
                       "Строка 4, столбец «addrIec104»: «0xZZ» не целое число"};
    QTest::newRow("wrong number of fields")
        << QByteArray("tags;addrIec104\na;1;2\nb\n")
        << QStringList{"Строка 2: полей 3, а в заголовке 2", "Строка 3: полей 1, а в заголовке 2"};
    QTest::newRow("lines counted through a quoted line break")
        << QByteArray("tags;addrIec104\n\"a\nb\";1\nc;x\n")
        << QStringList{"Строка 4, столбец «addrIec104»: «x» не целое число"};
    QTest::newRow("text after a closing quote")
        << QByteArray("tags;addrIec104\n\"a\"b;1\n") << QStringList{"Строка 2: текст после закрывающей кавычки"};
    // The message gives the line where the quote opens. Everything after it belongs to the open
    // field, so there are no further messages.
    QTest::newRow("quote never closed") << QByteArray("tags;addrIec104\nok;1\n\"a;1\nb;2\n")
                                        << QStringList{"Строка 3: кавычка не закрыта до конца файла"};
    QTest::newRow("a name twice") << QByteArray("tags;addrIec104\na;1\nb;2\na;3\n")
                                  << QStringList{"Строка 4: тег «a» уже есть в строке 2"};
    QTest::newRow("not UTF-8") << QByteArray("tags;addrIec104\n\xD2\xEE\xEA;1\n")
                               << QStringList{"Файл не в кодировке UTF-8"};
}

void TestTagCsv::errors()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, expected);
    QStringList errors;
    const QList<tagIec104> tags = TagCsv::tagsFromCsv(csv, &errors);
    // Compares the whole list, so an extra, missing or reordered message fails as well.
    QCOMPARE(errors, expected);
    QVERIFY(tags.isEmpty()); // nothing from a file with errors
}

void TestTagCsv::importReplacesOnlyWhenClean()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Iec104TagList list;
    list.push_back_item(named(QStringLiteral("old")));
    // Counts removed rows, which would betray a list that was cleared and then filled again with
    // the same tag.
    QSignalSpy removed(&list, &Iec104TagList::post_item_removed);

    // 25 bad rows: the message names the first 20 and counts the rest.
    QByteArray bad("tags;addrIec104\n");
    for (int i = 0; i < 25; ++i)
        bad += "t" + QByteArray::number(i) + ";x\n";
    const QString badPath = dir.filePath(QStringLiteral("bad.csv"));
    QFile file(badPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bad);
    // Closing flushes the bytes to disk before the import opens the same path.
    file.close();
    const QString message = TagCsv::importCsvFile(&list, badPath);
    QVERIFY(message.startsWith(QStringLiteral("Теги не загружены, в файле ошибки:\n")));
    QVERIFY(message.contains(QStringLiteral("Строка 21,")));
    QVERIFY(!message.contains(QStringLiteral("Строка 22,")));
    QVERIFY(message.endsWith(QStringLiteral("… и ещё ошибок: 5")));
    QCOMPARE(TagFiles::allTagNames(&list), QStringList{QStringLiteral("old")});
    QCOMPARE(removed.count(), 0);

    QVERIFY(TagCsv::importCsvFile(&list, dir.filePath(QStringLiteral("missing.csv")))
                .startsWith(QStringLiteral("Не удалось открыть файл ")));

    const QString goodPath = dir.filePath(QStringLiteral("good.csv"));
    QFile good(goodPath);
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write("tags,addrIec104\nA,1\nB,2\n");
    good.close();
    // Import returns its message, and an empty one means success.
    QCOMPARE(TagCsv::importCsvFile(&list, goodPath), QString());
    QCOMPARE(TagFiles::allTagNames(&list), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // One removal for the single tag "old": a good import replaces the list and does not append to
    // it.
    QCOMPARE(removed.count(), 1);
}

void TestTagCsv::exportToFileUrl()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Iec104TagList list;
    list.push_back_item(named(QStringLiteral("Ток")));
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // The target is given as a file URL here and as a plain path in the failing call below.
    QCOMPARE(TagCsv::exportCsvFile(&list, QUrl::fromLocalFile(path).toString()), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must match the generated bytes exactly, so writing may not translate the CRLF line
    // ends.
    QCOMPARE(file.readAll(), TagCsv::tagsToCsv(TagFiles::allTags(&list)));
    // Export does not create missing folders; it reports the failure.
    QVERIFY(TagCsv::exportCsvFile(&list, dir.filePath(QStringLiteral("no/such/dir/out.csv")))
                .startsWith(QStringLiteral("Не удалось записать файл ")));
}

// A guiless main runs on QCoreApplication and needs no display. The moc include after it is
// required because a Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestTagCsv)
#include "tst_tagcsv.moc"
