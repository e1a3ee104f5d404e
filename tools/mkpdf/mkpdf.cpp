/*
 * Turns Markdown files into one paginated A4 PDF with a running header and page numbers. run()
 * passes each input through readText(), substitute() and markPageBreaks(), joins the results and
 * loads them into a QTextDocument. applyPageBreaks() must come before polish(), which recognises
 * the collapsed break paragraphs by their fixed line height. Layout and painting share the
 * writer's 300 dpi units, so lengths in points or millimetres go through ptToDevice() and
 * mmToDevice(). A step that fails fills *error and returns false, and the target file changes only
 * at the final commit.
 */
#include "mkpdf.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace MkPdf {
namespace {

// Paragraph text that stands for a page break between parsing and layout.
const QString kPageBreakSentinel = QStringLiteral("BRUMO-MKPDF-PAGE-BREAK-7f3a");

// Used both for the writer and for the unit conversions; the two must agree or margins, rules and
// text would scale apart.
constexpr int kResolutionDpi = 300;
constexpr qreal kBodyPointSize = 10.5;
constexpr qreal kHeaderPointSize = 8;
// Page margins of the A4 sheet, millimetres: left, top, right, bottom.
const QMarginsF kMarginsMm(20, 15, 15, 15);
// Space kept above and below the text for the running header and footer, millimetres.
constexpr qreal kHeaderMm = 9;
// With the margins this leaves the body 297 - 15 - 15 - 9 - 9 = 249 mm of the sheet's height.
constexpr qreal kFooterMm = 9;

// Decodes the file as UTF-8. *text is written only on success, *error only on failure.
bool readText(const QString &path, QString *text, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    *text = QString::fromUtf8(file.readAll());
    return true;
}

// The top level must be an object: a valid JSON array parses without error and is still refused by
// the isObject() test.
bool readVars(const QString &path, QJsonObject *vars, QString *error)
{
    QString text;
    if (!readText(path, &text, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parseError.errorString());
        return false;
    }
    *vars = doc.object();
    return true;
}

// Replaces {{key}} by the value of key. A key missing from vars is an error, so
// that a misspelt placeholder never reaches a printed document.
bool substitute(QString *text, const QJsonObject &vars, const QString &source, QString *error)
{
    // Blanks just inside the braces are not part of the key, so {{ app.name }} looks up app.name.
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{\\s*([A-Za-z0-9_.-]+)\\s*\\}\\}"));
    QString result;
    int last = 0;
    auto it = placeholder.globalMatch(*text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString key = match.captured(1);
        const QJsonValue value = vars.value(key);
        // Strings, numbers and booleans pass and are written as text; an empty string is a valid
        // value.
        if (value.isUndefined() || value.isNull() || value.isArray() || value.isObject()) {
            *error = QStringLiteral("%1: no value for {{%2}}").arg(source, key);
            return false;
        }
        // Only the source text is scanned, so braces inside a value are copied as they are. For
        // "v{{n}}!" with n = 2 the match spans 1 to 6: "v" and "2" are appended, last becomes 6,
        // and the tail "!" follows after the loop.
        result += text->midRef(last, match.capturedStart() - last);
        result += value.toVariant().toString();
        last = match.capturedEnd();
    }
    result += text->midRef(last);
    *text = result;
    return true;
}

// Turns each \newpage line outside fenced code into a paragraph of its own
// holding the sentinel, which applyPageBreaks() then replaces by a page break.
QString markPageBreaks(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    // Holds the three characters that opened the current code fence, empty outside code. A ~~~
    // line within a ``` block therefore does not end it.
    QString fence;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (fence.isEmpty()) {
            if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
                fence = trimmed.left(3);
            } else if (trimmed == QLatin1String(newPageLine())) {
                // The empty lines keep Markdown from joining the sentinel to a neighbouring
                // paragraph, where the whole-text comparison in applyPageBreaks() would miss it.
                out << QString() << kPageBreakSentinel << QString();
                continue;
            }
        } else if (trimmed.startsWith(fence)) {
            fence.clear();
        }
        // The line goes out untrimmed, since leading blanks carry meaning in Markdown lists and
        // code.
        out << line;
    }
    return out.join(QLatin1Char('\n'));
}

void applyPageBreaks(QTextDocument *doc)
{
    for (QTextBlock block = doc->begin(); block.isValid();) {
        const QTextBlock next = block.next();
        if (block.text() == kPageBreakSentinel) {
            // Keep the (now empty) paragraph: removing its separator would merge
            // formats with the neighbour. The break goes onto the next block.
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            QTextBlockFormat tiny;
            tiny.setLineHeight(0, QTextBlockFormat::FixedHeight);
            tiny.setTopMargin(0);
            tiny.setBottomMargin(0);
            cursor.mergeBlockFormat(tiny);
            // A sentinel at the very end has no next block and so adds no empty last page. Merging
            // keeps properties already set: of two sentinels in a row, the second keeps its own
            // break and hands another one on.
            if (next.isValid()) {
                QTextCursor nextCursor(next);
                QTextBlockFormat brk;
                brk.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                nextCursor.mergeBlockFormat(brk);
            }
        }
        block = next;
    }
}

// A point is 1/72 inch, so 6 pt become 6 / 72 * 300 = 25 device units.
qreal ptToDevice(qreal pt)
{
    return pt / 72.0 * kResolutionDpi;
}

// The Markdown reader marks code by setting a font with the FontFixedPitch
// property (its value depends on the platform's idea of a fixed font, so only
// the presence counts). Print styling on top of what the Markdown reader gives: monospace code with
// a grey background, air between paragraphs and around headings, ruled tables.
void polish(QTextDocument *doc)
{
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        const QTextBlockFormat format = block.blockFormat();
        // Any one of the three signs is enough, so code without a fence is styled too.
        const bool codeBlock = format.hasProperty(QTextFormat::BlockCodeFence) ||
                               format.hasProperty(QTextFormat::BlockCodeLanguage) ||
                               block.charFormat().hasProperty(QTextFormat::FontFixedPitch);
        QTextBlockFormat change;
        if (codeBlock) {
            change.setBackground(QColor(0xf0, 0xf0, 0xf0));
            change.setLeftMargin(ptToDevice(6));
        } else if (format.headingLevel() > 0) {
            // Levels 1 and 2 get 14 pt above (about 58 units), deeper ones 9 pt (37.5 units).
            change.setTopMargin(ptToDevice(format.headingLevel() <= 2 ? 14 : 9));
            change.setBottomMargin(ptToDevice(5));
        } else if (!block.textList() && !cursor.currentTable() &&
                   format.lineHeightType() != QTextBlockFormat::FixedHeight) {
            // List items and table cells stay tight. Collapsed page break paragraphs are left out
            // as well, because a margin would give them height again.
            change.setBottomMargin(ptToDevice(5));
        }
        // Merging touches only the properties set in change, so a page break policy from
        // applyPageBreaks() survives.
        cursor.mergeBlockFormat(change);

        // In a code block every valid fragment turns monospace; elsewhere only the fixed pitch
        // ones do, which is inline code.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !(codeBlock || fragment.charFormat().hasProperty(QTextFormat::FontFixedPitch)))
                continue;
            QTextCursor span(doc);
            span.setPosition(fragment.position());
            span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat monoFormat;
            monoFormat.setFontFamily(mono);
            monoFormat.setFontFixedPitch(true);
            monoFormat.setFontPointSize(kBodyPointSize - 1);
            span.mergeCharFormat(monoFormat);
        }
    }
    // Tables are frames of the document; other frames fail the cast and are skipped. Only direct
    // children of the root frame are visited.
    for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        // setFormat() replaces the whole format, so the changes start from a copy of the current
        // one.
        QTextTableFormat format = table->format();
        format.setBorder(ptToDevice(0.4));
        format.setBorderBrush(QColor(0x80, 0x80, 0x80));
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(ptToDevice(3));
        format.setBottomMargin(ptToDevice(6));
        table->setFormat(format);
    }
}

QFont bodyFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(kBodyPointSize);
    return font;
}

qreal mmToDevice(qreal mm)
{
    return mm / 25.4 * kResolutionDpi;
}

} // namespace

// error must point to a string, as it is written without a test. pageCount may be null and is set
// only on success.
bool run(const Options &options, QString *error, int *pageCount)
{
    QJsonObject vars;
    // Without a vars file the object stays empty, and any placeholder in the inputs then fails in
    // substitute().
    if (!options.varsFile.isEmpty() && !readVars(options.varsFile, &vars, error))
        return false;

    QStringList parts;
    for (const QString &input : options.inputs) {
        QString text;
        if (!readText(input, &text, error))
            return false;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (!substitute(&text, vars, input, error))
            return false;
        // Marking file by file starts the fence state afresh, so a fence left open in one file
        // cannot hide the page breaks of the next. As substitution came first, a \newpage line
        // brought in by a value counts too.
        parts << markPageBreaks(text);
    }
    // A blank line between files so that the last block of one never runs on
    // into the first block of the next.
    const QString markdown = parts.join(QStringLiteral("\n\n"));

    // Opened only once all inputs have been read. QSaveFile writes to a temporary file, and
    // leaving without commit() discards it.
    QSaveFile out(options.output);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(options.output, out.errorString());
        return false;
    }

    QPdfWriter writer(&out);
    writer.setResolution(kResolutionDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(kMarginsMm, QPageLayout::Millimeter);
    writer.setTitle(options.title);
    writer.setCreator(QStringLiteral("brumo-mkpdf"));

    QTextDocument doc;
    // Makes the layout measure fonts at the writer's resolution; at screen resolution, text would
    // come out far too small on the 300 dpi page.
    doc.documentLayout()->setPaintDevice(&writer);
    doc.setDefaultFont(bodyFont());
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    applyPageBreaks(&doc);
    polish(&doc);

    // The writer's width and height exclude the page margins, so (0, 0) is the corner inside them.
    const QRectF area(QPointF(0, 0), QSizeF(writer.width(), writer.height()));
    const qreal headerH = mmToDevice(kHeaderMm);
    const qreal footerH = mmToDevice(kFooterMm);
    const QRectF body(area.left(), area.top() + headerH, area.width(), area.height() - headerH - footerH);
    // The margins already come from the writer and the body rectangle. Setting the page size
    // splits the text into pages of body height, so the count is read only after that and after
    // all styling.
    doc.setDocumentMargin(0);
    doc.setPageSize(body.size());
    const int pages = doc.pageCount();

    QPainter painter;
    if (!painter.begin(&writer)) {
        *error = QStringLiteral("cannot paint on %1").arg(options.output);
        out.cancelWriting();
        return false;
    }
    QFont small = bodyFont();
    small.setPointSizeF(kHeaderPointSize);
    const QPen rulePen(QColor(0x90, 0x90, 0x90), mmToDevice(0.2));
    // The laid-out document is one tall strip. Page index 2 starts 2 * 249 mm, about 5882 units,
    // down the strip; moving the painter up by that much brings it into the body area, and the
    // clip hides the neighbouring pages.
    for (int page = 0; page < pages; ++page) {
        // begin() has already opened the first page.
        if (page > 0)
            writer.newPage();

        painter.save();
        painter.translate(body.topLeft());
        painter.translate(0, -page * body.height());
        const QRectF visible(0, page * body.height(), body.width(), body.height());
        painter.setClipRect(visible);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = visible;
        doc.documentLayout()->draw(&painter, context);
        // Drops the shift and the clip, so that header and footer are placed in plain page
        // coordinates.
        painter.restore();

        painter.setFont(small);
        painter.setPen(QColor(0x60, 0x60, 0x60));
        // Text takes the upper 70% of the band and the rule sits at 75%: of 9 mm, 6.3 mm for text,
        // the rule at 6.75 mm and 2.25 mm of air below.
        const QRectF headerText(area.left(), area.top(), area.width(), headerH * 0.7);
        painter.drawText(headerText, Qt::AlignLeft | Qt::AlignVCenter, options.title);
        const QRectF footerText(area.left(), area.bottom() - footerH * 0.7, area.width(), footerH * 0.7);
        painter.drawText(footerText, Qt::AlignHCenter | Qt::AlignVCenter,
                         QStringLiteral("%1 / %2").arg(page + 1).arg(pages));
        painter.setPen(rulePen);
        painter.drawLine(QPointF(area.left(), area.top() + headerH * 0.75),
                         QPointF(area.right(), area.top() + headerH * 0.75));
    }
    // Ending the painter writes the closing part of the PDF, so it has to happen before the
    // commit.
    painter.end();

    if (!out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(options.output, out.errorString());
        return false;
    }
    if (pageCount)
        *pageCount = pages;
    return true;
}

} // namespace MkPdf
