/*
 * Turns two files into a TLS configuration in one pass: read and parse the certificates, then the
 * key, then fill in the settings. Each step returns its own error text at once, so a later step
 * can rely on the earlier ones. The caller's configuration is assigned only at the end and stays
 * unchanged on failure.
 */
#include "usertls.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

bool readFile(const QString &path, QByteArray *data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    return true;
}

QSslKey privateKeyFrom(const QByteArray &data)
{
    // The format and algorithm are found by trial, as a mismatch gives a null key: an EC key in
    // DER form is matched on the fourth try, after PEM/RSA, PEM/EC and DER/RSA.
    for (const QSsl::EncodingFormat format : {QSsl::Pem, QSsl::Der}) {
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
            const QSslKey key(data, algorithm, format, QSsl::PrivateKey);
            if (!key.isNull())
                return key;
        }
    }
    return QSslKey();
}

} // namespace

QString loadUserTlsConfiguration(const QString &certificatePath, const QString &privateKeyPath,
                                 QSslConfiguration *configuration)
{
    if (!QSslSocket::supportsSsl())
        return QStringLiteral("TLS is not available (no OpenSSL library)");
    if (certificatePath.isEmpty() || privateKeyPath.isEmpty())
        return QStringLiteral("a certificate and a private key are both needed");

    QByteArray data;
    if (!readFile(certificatePath, &data))
        return QStringLiteral("cannot read the certificate file ") + certificatePath;
    // PEM can hold a whole chain, so it is tried first; DER is the fallback when that finds
    // nothing.
    QList<QSslCertificate> chain = QSslCertificate::fromData(data, QSsl::Pem);
    if (chain.isEmpty())
        chain = QSslCertificate::fromData(data, QSsl::Der);
    if (chain.isEmpty() || chain.first().isNull())
        return QStringLiteral("no certificate in the file ") + certificatePath;

    if (!readFile(privateKeyPath, &data))
        return QStringLiteral("cannot read the private key file ") + privateKeyPath;
    const QSslKey key = privateKeyFrom(data);
    // Overwrites the raw key bytes once parsed, ahead of the null check, so the failure return is
    // covered too.
    data.fill('\0');
    if (key.isNull())
        return QStringLiteral("no private key without passphrase in the file ") + privateKeyPath;

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients log in with their password
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    *configuration = tls;
    return QString();
}
