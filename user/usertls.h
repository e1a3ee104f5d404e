#pragma once
// TLS of the user port: the server's certificate and private key, read from
// PEM files named in the settings. With them the user port speaks wss://
// (the same messages inside); without them, plain ws:// as before.

#include <QSslConfiguration>
#include <QString>

// Reads the certificate file (the server's certificate first, then any
// intermediate certificates) and the private key file (RSA or EC, PEM or
// DER, not protected by a passphrase) into configuration. Returns empty text
// on success, otherwise what is wrong, naming the file; the key's contents
// never appear in it.
QString loadUserTlsConfiguration(const QString &certificatePath, const QString &privateKeyPath,
                                 QSslConfiguration *configuration);
