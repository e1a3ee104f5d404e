// TLS of the controlled station: the station's certificate and private key
// and the certificate authorities of the masters it accepts, read from PEM
// texts and checked; the server configuration made of them (TLS 1.2 or
// later, the master's certificate required and verified against those
// authorities only).
#pragma once

#include "cs104.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace cs104 {

struct TlsCredentials
{
    QList<QSslCertificate> certificateChain; // the station's certificate first, then intermediates
    QSslKey privateKey;
    QList<QSslCertificate> authorities; // the only ones a master's certificate is verified against
};

// Reads and checks the three PEM texts (CS104_TlsResult tells what is
// wrong); on CS104_TLS_OK fills credentials. The texts are not kept; the key
// never appears in what is returned but in credentials->privateKey.
CS104_TlsResult readTlsCredentials(const QByteArray &certificatePem, const QByteArray &privateKeyPem,
                                   const QByteArray &authoritiesPem, const QDateTime &nowUtc,
                                   TlsCredentials *credentials);

// The configuration a station's socket gets before startServerEncryption.
QSslConfiguration serverConfiguration(const TlsCredentials &credentials);

} // namespace cs104
