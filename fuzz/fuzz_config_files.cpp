// The configuration files "Config/Objects", "Config/Users" and "Config/Other"
// as the server reads and checks them at start. Property: a file the checks
// call readable survives being read, written back and read again unchanged
// (less the device entries ahead of every object, which belong to none).
#include "brumoobjlist.h"
#include "brumouserlist.h"
#include "configcheck.h"
#include "configfiles.h"
#include "fuzzcommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

QTemporaryDir *gWorkDir = nullptr;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

bool readable(const QList<structConfigProblem> &problems)
{
    for (const structConfigProblem &problem : problems) {
        if (problem.unreadable)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The files live below the working directory: a scratch one per process,
    // in memory where the system has a memory file system (every write of a
    // configuration file is synced to disk, which would set the pace).
    const QString shm = QStringLiteral("/dev/shm");
    gWorkDir = QFileInfo(shm).isDir() && QFileInfo(shm).isWritable()
                   ? new QTemporaryDir(shm + QStringLiteral("/brumo-fuzz-XXXXXX"))
                   : new QTemporaryDir();
    if (!gWorkDir->isValid())
        std::abort();
    QDir::setCurrent(gWorkDir->path());
    std::atexit([] { delete gWorkDir; }); // the scratch folder goes with the process
    QDir().mkpath(QStringLiteral("Config"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int which = data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    QFile::remove(objectsFilePath());
    QFile::remove(usersFilePath());
    QFile::remove(otherFilePath());
    const EventLogWriter noLog = [](const QString &) {};

    if (which == 0) {
        writeFile(objectsFilePath(), bytes);
        QList<structConfigObject> objects;
        FUZZ_CHECK(readObjectConfigsFromFile(objects));
        BrumoObjList list;
        FUZZ_CHECK(readListObjectsFromFile(&list));
        if (readable(checkObjectsFile(1, 2))) {
            FUZZ_CHECK(writeListObjectsToFile(&list, noLog));
            BrumoObjList again;
            FUZZ_CHECK(readListObjectsFromFile(&again));
            // Device rows ahead of the first object belong to no object: the
            // server ignores such entries, and writing leaves them out.
            QVector<BrumoObjItem> kept = list.items();
            while (!kept.isEmpty() && kept.first().isDevice)
                kept.removeFirst();
            FUZZ_CHECK(again.items() == kept);
            QList<structConfigObject> objectsAgain;
            FUZZ_CHECK(readObjectConfigsFromFile(objectsAgain));
            FUZZ_CHECK(objectsAgain.size() == objects.size());
        }
    } else if (which == 1) {
        writeFile(usersFilePath(), bytes);
        BrumoUserList list;
        FUZZ_CHECK(readListUsersFromFile(&list));
        if (readable(checkUsersFile())) {
            FUZZ_CHECK(writeListUsersToFile(&list, noLog));
            BrumoUserList again;
            FUZZ_CHECK(readListUsersFromFile(&again));
            FUZZ_CHECK(again.items() == list.items());
        }
    } else {
        writeFile(otherFilePath(), bytes);
        (void)checkOtherFile();
        const QString modem = portModem();
        const QString user = portUser();
        quint16 port = 0;
        if (parsePort(modem, &port))
            FUZZ_CHECK(port >= 1);
        (void)parsePort(user, &port);
        (void)otherSetting(otherKeyPortHealth());
        (void)otherSetting(otherKeyAddressHealth());
        FUZZ_CHECK(logsKeepDays() >= 0);
    }
    (void)checkConfigFiles();
    return 0;
}
