#include "registration.h"

#include "brumoobjlist.h"
#include "brumoobjmodel.h"
#include "brumouserlist.h"
#include "brumousermodel.h"
#include "iec104taglist.h"
#include "logslist.h"
#include "logsmodel.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaType>
#include <QTranslator>
#include <QVector>
#include <QtQml>

// The resources live in the static library `app`; their initialiser must be
// named outside any namespace.
static void initWindowResources()
{
    Q_INIT_RESOURCE(qml);
}

namespace {

// Qt's Russian catalogue limited to the window's own texts of Qt (the
// standard dialog buttons): messages that reach the event log or the
// configuration errors, such as a JSON parser's, stay as they are.
class WindowTextsTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override
    {
        if (qstrcmp(context, "QPlatformTheme") != 0)
            return QString();
        return QTranslator::translate(context, sourceText, disambiguation, n);
    }
};

} // namespace

bool installQtRussianTranslation()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    // Qt's own texts (the standard dialog buttons) in Russian like the rest
    // of the window; from Debian's Qt translations package.
    auto *translator = new WindowTextsTranslator(app);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void registerBrumoTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    initWindowResources();
    installQtRussianTranslation();

    qmlRegisterType<BrumoObjModel>("BrumoObj", 1, 0, "BrumoObjModel");
    qmlRegisterUncreatableType<BrumoObjList>("BrumoObj", 1, 0, "BrumoObjList",
                                             QStringLiteral("BrumoObjList should not be created in QML"));
    qmlRegisterType<BrumoUserModel>("BrumoUser", 1, 0, "BrumoUserModel");
    qmlRegisterUncreatableType<BrumoUserList>("BrumoUser", 1, 0, "BrumoUserList",
                                              QStringLiteral("BrumoUserList should not be created in QML"));
    qmlRegisterType<LogsModel>("MyLogs", 1, 0, "LogsModel");
    qmlRegisterUncreatableType<LogsList>("MyLogs", 1, 0, "LogsList",
                                         QStringLiteral("LogsList should not be created in QML"));
    registerIec104TagTypes();
    registerBrumoMetaTypes();
}

void registerBrumoMetaTypes()
{
    qRegisterMetaType<tagIec104>("tagIec104");
    qRegisterMetaType<BrumoObjItem>();
    qRegisterMetaType<BrumoUserItem>();
    qRegisterMetaType<LogsItem>();
}
