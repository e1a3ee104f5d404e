// Certificates for the station's TLS, made at test time with the openssl
// command (Debian package openssl): two certificate authorities, the
// station's certificate and masters' certificates issued by them. EC P-256
// keys, so that handshakes stay quick under the sanitizers. Validity windows
// are wide (from a day ago to ten years ahead, or wholly in the past or the
// future), so no test depends on the clock's exact value.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QString>
#include <QStringList>

// Keeps all its files in one directory under the pattern name plus suffix. make() has to succeed
// before path() or masterConfiguration() is of use, since it sets the directory and writes what
// they refer to.
struct TestPki
{
    // Set by make(). The directory must exist already: files are opened in it but it is not
    // created here.
    QString dir;
    QString error; // what failed, when make() returns false

    QString path(const QString &file) const { return dir + QLatin1Char('/') + file; }

    // ca.crt/.key and otherca.crt/.key (authorities); from ca: station,
    // master, expired (2001) and future (valid from five years ahead); from
    // otherca: stranger. Each <name>.crt with <name>.key.
    bool make(const QString &directory)
    {
        dir = directory;
        // Both authorities come before the certificates they sign, because issue() reads the
        // authority's configuration, certificate and key. The chain stops at the first step that
        // fails.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString valid = asn1(now.addDays(-1));
        const QString tenYears = asn1(now.addYears(10));
        return makeAuthority(QStringLiteral("ca")) && makeAuthority(QStringLiteral("otherca")) &&
               issue(QStringLiteral("ca"), QStringLiteral("station"), valid, tenYears) &&
               issue(QStringLiteral("ca"), QStringLiteral("master"), valid, tenYears) &&
               issue(QStringLiteral("ca"), QStringLiteral("expired"), QStringLiteral("010101000000Z"),
                     QStringLiteral("020101000000Z")) &&
               issue(QStringLiteral("ca"), QStringLiteral("future"), asn1(now.addYears(5)), tenYears) &&
               issue(QStringLiteral("otherca"), QStringLiteral("stranger"), valid, tenYears);
    }

    // A master's configuration: its certificate and key (none when name is
    // empty), trusting the station's authority only.
    QSslConfiguration masterConfiguration(const QString &name) const
    {
        // Setting the list replaces the default authorities, so a station certificate from any
        // other issuer ends the handshake under VerifyPeer. An empty name leaves the local
        // certificate unset, which gives a master that presents none. value(0) yields a null
        // certificate when the file holds none.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(path(QStringLiteral("ca.crt")), QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!name.isEmpty()) {
            tls.setLocalCertificate(QSslCertificate::fromPath(path(name + QStringLiteral(".crt")), QSsl::Pem).value(0));
            QFile key(path(name + QStringLiteral(".key")));
            if (key.open(QIODevice::ReadOnly))
                tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
        }
        return tls;
    }

private:
    // The time must be UTC already, as the Z is a quoted literal and converts nothing. 2 January
    // 2030, 03:04:05 becomes "300102030405Z".
    static QString asn1(const QDateTime &t) { return t.toString(QStringLiteral("yyMMddhhmmss'Z'")); }

    // Blocks for up to 60 seconds and needs no event loop. A command that does not start, hangs,
    // crashes or returns non-zero counts as failed. The channels are merged because openssl writes
    // its complaints to standard error, and they belong in the message.
    bool run(const QStringList &arguments)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        if (openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0)
            return true;
        error = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                QString::fromLocal8Bit(openssl.readAll());
        return false;
    }

    // Arguments that make a request create its own P-256 key. With -nodes the key is stored
    // unencrypted, so openssl asks for no passphrase and QSslKey can read the file without one.
    static QStringList newKey(const QString &keyFile)
    {
        return {QStringLiteral("-newkey"),
                QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"),
                QStringLiteral("-keyout"),
                keyFile};
    }

    bool write(const QString &file, const QByteArray &data)
    {
        QFile f(path(file));
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    bool makeAuthority(const QString &name)
    {
        const QString config = QStringLiteral("[ca]\ndefault_ca = ca_default\n"
                                              "[ca_default]\ndatabase = %1.index\nnew_certs_dir = %2\n"
                                              "serial = %1.serial\ndefault_md = sha256\npolicy = policy_any\n"
                                              "unique_subject = no\n"
                                              "[policy_any]\ncommonName = supplied\n"
                                              "[leaf]\nbasicConstraints = critical, CA:FALSE\n"
                                              "keyUsage = critical, digitalSignature\n"
                                              "extendedKeyUsage = serverAuth, clientAuth\n"
                                              "subjectAltName = IP:127.0.0.1\n")
                                   .arg(path(name), dir);
        // The ca command expects its database and serial file to exist, so an empty index and a
        // first serial of 01 are written before anything is issued.
        if (!write(name + QStringLiteral(".cnf"), config.toUtf8()) || !write(name + QStringLiteral(".index"), {}) ||
            !write(name + QStringLiteral(".serial"), "01\n"))
            return false;
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"),
                               QStringLiteral("3650"), QStringLiteral("-subj"), QStringLiteral("/CN=Test ") + name,
                               QStringLiteral("-out"), path(name + QStringLiteral(".crt"))} +
                   newKey(path(name + QStringLiteral(".key"))));
    }

    // Two steps: a request with a fresh key, then the signature by the authority. The ca command
    // is used because it takes explicit start and end dates, which the expired and future
    // certificates need. With -batch it asks no questions, and -notext leaves plain PEM in the
    // file.
    bool issue(const QString &authority, const QString &name, const QString &start, const QString &end)
    {
        const QString csr = path(name + QStringLiteral(".csr"));
        return run(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=") + name, QStringLiteral("-out"), csr} +
                   newKey(path(name + QStringLiteral(".key")))) &&
               run({QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-notext"),
                    QStringLiteral("-config"), path(authority + QStringLiteral(".cnf")), QStringLiteral("-cert"),
                    path(authority + QStringLiteral(".crt")), QStringLiteral("-keyfile"),
                    path(authority + QStringLiteral(".key")), QStringLiteral("-extensions"), QStringLiteral("leaf"),
                    QStringLiteral("-startdate"), start, QStringLiteral("-enddate"), end, QStringLiteral("-in"), csr,
                    QStringLiteral("-out"), path(name + QStringLiteral(".crt"))});
    }
};
