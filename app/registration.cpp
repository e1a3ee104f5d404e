#include "registration.h"

#include "brumoobjlist.h"
#include "brumoobjmodel.h"
#include "brumouserlist.h"
#include "brumousermodel.h"
#include "iec104taglist.h"
#include "logslist.h"
#include "logsmodel.h"

#include <QMetaType>
#include <QVector>
#include <QtQml>

// The resources live in the static library `app`; their initialiser must be
// named outside any namespace.
static void initWindowResources()
{
    Q_INIT_RESOURCE(qml);
}

void registerBrumoTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    initWindowResources();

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
