#include "maincode.h"

#include "brumoobject.h"
#include "configcheck.h"
#include "configfiles.h"
#include "eventlog.h"
#include "filelimits.h"
#include "identificationmodem.h"
#include "identificationuser.h"
#include "tcpserver.h"
#include "tracedlocker.h"
#include "usertls.h"
#include "webserver.h"

#include <utility>

namespace {
constexpr const char *kLinks = "mMutexLinks";

// Gives "to" the rows of "from", announced row by row as a read does.
template <typename List> void copyRows(const List &from, List *to)
{
    to->remove_all();
    const auto rows = from.items();
    for (const auto &row : rows)
        to->push_back_item(row);
}
} // namespace

void MainCode::qml_startServer()
{
    // Starting a running server would leave the components of the current
    // run without owner: nothing to do.
    if (mModemTcpServer || mIdentifUser)
        return;

    logToFile(QStringLiteral("Start Server"));
    // Every modem connection costs descriptors: all the system allows.
    FileLimits::raiseOpenFileLimit();
    checkConfigFiles();
    removeOldLogs();

    // The modem listener and its identification thread.
    mModemTcpServer = new TcpServer(QStringLiteral("TcpServModems"), this);
    const QString portModemText = qml_getPortModem();
    quint16 portModem = 0;
    const bool portModemValid = parsePort(portModemText, &portModem);
    mModemTcpServer->setTcpPort(portModem);
    connect(mModemTcpServer, &TcpServer::newSocket, this, &MainCode::slot_Modem_TcpServer_newSocket);
    connect(mModemTcpServer, &TcpServer::signal_acceptFailed, this, [this](const QString &reason) {
        logToFile(QStringLiteral("Error accept connection for modems: ") + reason);
    });

    {
        const TracedLocker links(&mMutexLinks, kLinks, TraceSwitch::MainCodeLocks);
        mIdentifModem = new IdentificationModem(mModemTcpServer);
    }
    wireModemLink();
    mIdentifModem->startThread();
    if (!portModemValid)
        logToFile(listenerPortError(QStringLiteral("modems"), portModemText));
    else if (!mModemTcpServer->StartServer())
        logToFile(QStringLiteral("Error start Server for modems. Port = ") + QString::number(portModem));

    // The user listener and its protocol thread.
    // With a certificate and a private key in the settings the user port
    // speaks wss://; if they cannot be used it stays closed rather than fall
    // back to the plain protocol.
    const QString certificateUser = otherSetting(otherKeyCertificateUser()).trimmed();
    const QString privateKeyUser = otherSetting(otherKeyPrivateKeyUser()).trimmed();
    const bool userTls = !certificateUser.isEmpty() || !privateKeyUser.isEmpty();
    QSslConfiguration userTlsConfiguration;
    const QString userTlsError =
        userTls ? loadUserTlsConfiguration(certificateUser, privateKeyUser, &userTlsConfiguration) : QString();
    mUserWebServer = new WebServer(QStringLiteral("TcpServUsers"),
                                   userTls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (userTls && userTlsError.isEmpty())
        mUserWebServer->setSslConfiguration(userTlsConfiguration);
    const QString portUserText = qml_getPortUser();
    quint16 portUser = 0;
    const bool portUserValid = parsePort(portUserText, &portUser);
    mUserWebServer->setPort(portUser);
    connect(mUserWebServer, &WebServer::signal_newSocket, this, &MainCode::slot_User_WebServer_newSocket,
            Qt::QueuedConnection);
    connect(
        mUserWebServer, &WebServer::signal_errorStart, this,
        [this](int port) {
            logToFile(QStringLiteral("Error start Server for users. Port = ") + QString::number(port));
        },
        Qt::QueuedConnection);

    {
        const TracedLocker links(&mMutexLinks, kLinks, TraceSwitch::MainCodeLocks);
        mIdentifUser = new IdentificationUser(mUserWebServer);
    }
    wireUserLink();
    connect(
        mIdentifUser, &IdentificationUser::signal_login_failed, this,
        [this](const QString &login, const QString &address, int notReported) {
            QString line = QStringLiteral("Failed login. Login = ") + EventLog::escapeControlChars(login) +
                           QStringLiteral("; Address = ") + EventLog::escapeControlChars(address);
            if (notReported > 0)
                line += QStringLiteral("; not logged since the previous line: ") + QString::number(notReported);
            logToFile(line);
        },
        Qt::QueuedConnection);
    mIdentifUser->setLoginThrottle(mLoginThrottle);
    mIdentifUser->startIdUser();
    if (!portUserValid)
        logToFile(listenerPortError(QStringLiteral("users"), portUserText));
    else if (!userTlsError.isEmpty())
        logToFile(QStringLiteral("Error start Server for users. TLS: ") + EventLog::escapeControlChars(userTlsError));
    else
        mUserWebServer->startServer();

    // The running objects, then the rows of the views.
    installObjects();

    // The Settings view's working copy starts as the rows just read: copied
    // rather than read, parsed and checked a second time.
    if (readListObjectsFromFile(&mListObjectOnline))
        copyRows(mListObjectOnline, &mListObjectOffline);
    if (readListUsersFromFile(&mListUserOnline))
        copyRows(mListUserOnline, &mListUserOffline);

    const QVector<BrumoUserItem> users = mListUserOnline.items();
    for (const BrumoUserItem &user : users)
        mIdentifUser->addUser(user.login, user.password);

    logToFile(QStringLiteral("Start Server - ok"));
    setBRUMOServerIsRun(true);
}

void MainCode::qml_stopServer()
{
    // A stopped server has nothing left to release.
    if (!mModemTcpServer && !mIdentifUser)
        return;

    logToFile(QStringLiteral("Stop Server"));

    // The objects' server threads and the modem identification thread hand
    // frames to the two links themselves (see createObject): the links are
    // taken out of their reach before they go.
    IdentificationModem *identifModem = nullptr;
    IdentificationUser *identifUser = nullptr;
    {
        const TracedLocker links(&mMutexLinks, kLinks, TraceSwitch::MainCodeLocks);
        std::swap(identifModem, mIdentifModem);
        std::swap(identifUser, mIdentifUser);
    }

    // The modem side. The identification thread looks connections up in the
    // listener, so it ends before the listener goes; the listener's destructor
    // then ends every modem connection, which still reports to the
    // identification object, so that is released last.
    if (mModemTcpServer)
        mModemTcpServer->close();
    if (identifModem) {
        identifModem->stopThread();
        identifModem->wait();
    }
    delete mModemTcpServer;
    mModemTcpServer = nullptr;
    delete identifModem;

    // The user side: the listener closes every user socket when its thread ends.
    if (mUserWebServer) {
        mUserWebServer->stopServer();
        mUserWebServer->wait();
    }
    if (identifUser) {
        identifUser->stopIdUser();
        identifUser->wait();
        delete identifUser;
    }
    // Released once nothing refers to it, so repeated runs do not pile up
    // listeners until exit.
    delete mUserWebServer;
    mUserWebServer = nullptr;

    removeObjects();

    logToFile(QStringLiteral("Stop Server - ok"));
    setBRUMOServerIsRun(false);
}

quint16 MainCode::modemListenPort() const
{
    return mModemTcpServer && mModemTcpServer->isListening() ? mModemTcpServer->serverPort() : 0;
}

quint16 MainCode::userListenPort() const
{
    return mUserWebServer ? mUserWebServer->listeningPort() : 0;
}

QStringList MainCode::runningObjectNames()
{
    TracedLocker locker(&mMutexAllObject, "mMutexAllObject", TraceSwitch::MainCodeLocks);
    QStringList names;
    for (BrumoObject *object : qAsConst(mAllObject))
        names.append(object->getName());
    return names;
}

void MainCode::setUserLoginThrottle(const structLoginThrottle &throttle)
{
    mLoginThrottle = throttle;
    if (mIdentifUser)
        mIdentifUser->setLoginThrottle(throttle);
}
