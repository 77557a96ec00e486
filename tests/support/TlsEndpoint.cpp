/*
 * Uses the openssl tool twice: run() waits for the command that writes the key and certificate,
 * then start() launches the server that keeps running as `m_server`. Both steps share the files in
 * `m_folder`, which therefore has to last as long as the server. `m_origin` is set only once the
 * server has reported its port, and either step leaves its reason in `m_error` when it fails.
 */
#include "support/TlsEndpoint.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

TlsEndpoint::TlsEndpoint() = default;

TlsEndpoint::~TlsEndpoint()
{
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
}

bool TlsEndpoint::run(const QStringList& arguments)
{
    QProcess tool;
    // Merged so that readAll() below also returns what openssl writes to standard error.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(u"openssl"_s, arguments);
    // The wait also fails when openssl cannot be started, so that case ends here too. The message
    // uses the first argument, so the list must not be empty.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_error = u"openssl %1 failed: %2"_s.arg(arguments.first(), QString::fromLocal8Bit(tool.readAll()));
        return false;
    }
    return true;
}

bool TlsEndpoint::start()
{
    const QString key = m_folder.filePath(u"key.pem"_s);
    const QString certificate = m_folder.filePath(u"certificate.pem"_s);
    // Self-signed, yet right in every other respect: names the address, still valid.
    if (!run({u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s,
              u"-nodes"_s, u"-days"_s, u"1"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
              u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, certificate}))
        return false;

    // Port 0: the system picks a free one, which the server names on its first line.
    m_server.start(u"openssl"_s, {u"s_server"_s, u"-accept"_s, u"127.0.0.1:0"_s, u"-cert"_s, certificate,
                                  u"-key"_s, key, u"-www"_s});
    static const QRegularExpression accept(uR"(^ACCEPT 127\.0\.0\.1:(\d+)\s*$)"_s,
                                           QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(30000);
    QByteArray output;
    // The wait also returns false when the server exits, which ends the loop before the deadline.
    while (!deadline.hasExpired() && m_server.waitForReadyRead(int(deadline.remainingTime()))) {
        output += m_server.readAllStandardOutput();
        if (const auto match = accept.match(QString::fromLatin1(output)); match.hasMatch()) {
            m_origin = QUrl(u"https://127.0.0.1:"_s + match.captured(1));
            return true;
        }
    }
    // Joins the standard output gathered so far with standard error, as the reason may be in
    // either.
    m_error = u"openssl s_server did not start: "_s +
              QString::fromLocal8Bit(output + m_server.readAllStandardError());
    return false;
}
