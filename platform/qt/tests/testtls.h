// A TLS identity for test servers on 127.0.0.1: a certificate of an authority
// of its own, made by openssl in the given folder (cert.pem, key.pem).
#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace platform::qt::testing {

/// \brief The server's configuration; its local certificate is null when
/// openssl made none. The certificate file serves as the authority to trust.
inline QSslConfiguration MakeTestTls(const QString& folder) {
    const QString cert = folder + "/cert.pem";
    const QString key = folder + "/key.pem";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                              "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    openssl.waitForFinished(60000);
    QFile c(cert), k(key);
    c.open(QIODevice::ReadOnly);
    k.open(QIODevice::ReadOnly);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(c.readAll()));
    config.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa));
    return config;
}

}  // namespace platform::qt::testing
