#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

// An HTTPS endpoint on 127.0.0.1 whose certificate nobody trusts: `openssl s_server`
// with a self-signed certificate made for the occasion. Stopped when destroyed.
class TlsEndpoint
{
public:
    TlsEndpoint();
    ~TlsEndpoint();
    TlsEndpoint(const TlsEndpoint&) = delete;
    TlsEndpoint& operator=(const TlsEndpoint&) = delete;

    // Makes the certificate and waits until the server listens; false, with the reason
    // in `error()`, when it did not.
    bool start();
    // https://127.0.0.1:<port>
    QUrl origin() const { return m_origin; }
    QString error() const { return m_error; }

private:
    bool run(const QStringList& arguments);

    QTemporaryDir m_folder;
    QProcess m_server;
    QUrl m_origin;
    QString m_error;
};
