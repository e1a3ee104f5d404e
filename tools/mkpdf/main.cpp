// brumo-mkpdf: renders Markdown documents into a PDF file.
//
// Used at build time to turn the manuals under docs/ into the PDF files that
// the Help and About views open, so the PDFs always follow their sources.
// Runs without a display: the offscreen platform is chosen unless the
// environment names another one.

#include "mkpdf.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("brumo-mkpdf"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders one or more Markdown files, joined in the given order, into one A4 PDF file.\n"
                       "A line holding only \\newpage starts a new page. {{key}} is replaced by the value of\n"
                       "key from the --vars JSON object; an unknown key is an error."));
    parser.addHelpOption();
    QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("PDF file to write."), QStringLiteral("file"));
    QCommandLineOption titleOption({QStringLiteral("t"), QStringLiteral("title")},
                                   QStringLiteral("Document title (PDF metadata and page header)."),
                                   QStringLiteral("text"));
    QCommandLineOption varsOption(QStringLiteral("vars"),
                                  QStringLiteral("JSON object whose string values replace {{key}} placeholders."),
                                  QStringLiteral("file"));
    parser.addOption(outputOption);
    parser.addOption(titleOption);
    parser.addOption(varsOption);
    parser.addPositionalArgument(QStringLiteral("markdown"), QStringLiteral("Markdown files, in order."),
                                 QStringLiteral("file.md..."));
    parser.process(app);

    QTextStream err(stderr);
    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty() || !parser.isSet(outputOption)) {
        err << "brumo-mkpdf: need an output file (-o) and at least one Markdown file\n";
        return 2;
    }

    MkPdf::Options options;
    options.inputs = inputs;
    options.output = parser.value(outputOption);
    options.title = parser.value(titleOption);
    options.varsFile = parser.value(varsOption);

    QString error;
    int pages = 0;
    if (!MkPdf::run(options, &error, &pages)) {
        err << "brumo-mkpdf: " << error << '\n';
        return 1;
    }
    QTextStream(stdout) << options.output << ": " << pages << " page(s)\n";
    return 0;
}
