#pragma once

// Markdown to PDF rendering of brumo-mkpdf, kept apart from main() so that
// the steps (read, substitute, lay out, paint) read one after the other.

#include <QString>
#include <QStringList>

namespace MkPdf {

struct Options
{
    QStringList inputs; // Markdown files, joined in this order
    QString output;     // PDF file to write
    QString title;      // PDF title and running page header; may be empty
    QString varsFile;   // JSON object for {{key}} placeholders; may be empty
};

// Marker line that starts a new page (outside fenced code).
inline const char *newPageLine()
{
    return "\\newpage";
}

// Reads, substitutes and renders; on failure returns false with a message and
// leaves no output file behind (an existing one is kept as it was).
bool run(const Options &options, QString *error, int *pageCount);

} // namespace MkPdf
