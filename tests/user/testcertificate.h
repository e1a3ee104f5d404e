#pragma once
// A self-signed certificate for 127.0.0.1 made at test time with the openssl
// command (Debian package openssl), and the TLS configurations of a test
// server and of a client that trusts it.

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>

struct TestCertificate
{
    QString certificatePath;
    QString privateKeyPath;

    // Writes "<name>.crt" and "<name>.key" into dir; false when openssl
    // failed. algorithm: "ec" (P-256) or "rsa" (2048 bits).
    bool make(const QString &dir, const QString &name, const QString &algorithm = QStringLiteral("ec"))
    {
        certificatePath = dir + QLatin1Char('/') + name + QStringLiteral(".crt");
        privateKeyPath = dir + QLatin1Char('/') + name + QStringLiteral(".key");
        QStringList arguments{QStringLiteral("req"),
                              QStringLiteral("-x509"),
                              QStringLiteral("-nodes"),
                              QStringLiteral("-days"),
                              QStringLiteral("2"),
                              QStringLiteral("-subj"),
                              QStringLiteral("/CN=127.0.0.1"),
                              QStringLiteral("-addext"),
                              QStringLiteral("subjectAltName=IP:127.0.0.1"),
                              QStringLiteral("-keyout"),
                              privateKeyPath,
                              QStringLiteral("-out"),
                              certificatePath};
        if (algorithm == QLatin1String("rsa"))
            arguments << QStringLiteral("-newkey") << QStringLiteral("rsa:2048");
        else
            arguments << QStringLiteral("-newkey") << QStringLiteral("ec") << QStringLiteral("-pkeyopt")
                      << QStringLiteral("ec_paramgen_curve:prime256v1");
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
               openssl.exitCode() == 0 && QFile::exists(certificatePath) && QFile::exists(privateKeyPath);
    }

    // A client configuration that trusts only this certificate.
    QSslConfiguration clientConfiguration() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(certificatePath, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return tls;
    }
};
