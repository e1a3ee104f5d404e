#include "cs104_tls.h"

#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace cs104 {

namespace {

// A passphrase callback that gives none: an encrypted key fails to read
// instead of asking on the terminal.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

bool looksEncrypted(const QByteArray &pem)
{
    return pem.contains("-----BEGIN ENCRYPTED PRIVATE KEY-----") || pem.contains("Proc-Type: 4,ENCRYPTED");
}

QSslKey qtPrivateKey(const QByteArray &pem)
{
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

// Whether the private key belongs to the certificate (Qt has no operation for
// it; OpenSSL compares the key's public half with the certificate's).
bool keyMatches(const QByteArray &certificatePem, const QByteArray &privateKeyPem)
{
    using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
    Bio certBio(BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())), &BIO_free);
    Bio keyBio(BIO_new_mem_buf(privateKeyPem.constData(), int(privateKeyPem.size())), &BIO_free);
    if (!certBio || !keyBio)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                            &X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, &noPassphrase, nullptr), &EVP_PKEY_free);
    const bool matches = certificate && key && X509_check_private_key(certificate.get(), key.get()) == 1;
    // Nothing of this check may stay in the thread's error queue, where the
    // next TLS operation of Qt would find it.
    ERR_clear_error();
    return matches;
}

} // namespace

CS104_TlsResult readTlsCredentials(const QByteArray &certificatePem, const QByteArray &privateKeyPem,
                                   const QByteArray &authoritiesPem, const QDateTime &nowUtc,
                                   TlsCredentials *credentials)
{
    if (!QSslSocket::supportsSsl())
        return CS104_TLS_UNAVAILABLE;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return CS104_TLS_NO_CERTIFICATE;
    if (looksEncrypted(privateKeyPem))
        return CS104_TLS_ENCRYPTED_PRIVATE_KEY;
    const QSslKey key = qtPrivateKey(privateKeyPem);
    if (key.isNull())
        return CS104_TLS_NO_PRIVATE_KEY;
    if (!keyMatches(certificatePem, privateKeyPem))
        return CS104_TLS_KEY_MISMATCH;
    if (nowUtc < chain.first().effectiveDate())
        return CS104_TLS_NOT_YET_VALID;
    if (nowUtc > chain.first().expiryDate())
        return CS104_TLS_EXPIRED;
    QList<QSslCertificate> authorities;
    for (const QSslCertificate &c : QSslCertificate::fromData(authoritiesPem, QSsl::Pem)) {
        if (!c.isNull())
            authorities.append(c);
    }
    if (authorities.isEmpty())
        return CS104_TLS_NO_CA_CERTIFICATES;
    if (credentials) {
        credentials->certificateChain = chain;
        credentials->privateKey = key;
        credentials->authorities = authorities;
    }
    return CS104_TLS_OK;
}

QSslConfiguration serverConfiguration(const TlsCredentials &credentials)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(credentials.certificateChain);
    tls.setPrivateKey(credentials.privateKey);
    // Only the configured authorities: setting them also stops the system's
    // store from being loaded on demand.
    tls.setCaCertificates(credentials.authorities);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

} // namespace cs104
