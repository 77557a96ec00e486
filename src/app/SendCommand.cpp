#include "app/SendCommand.h"

#include "app/CommandLine.h"
#include "app/CommandParser.h"
#include "app/CommandSupport.h"
#include "app/FinderService.h"
#include "app/LocalAccount.h"
#include "core/APIError.h"
#include "core/EmailAddress.h"
#include "core/Error.h"
#include "core/TransferRate.h"
#include "platform/Pasteboard.h"
#include "services/Clipboard.h"
#include "stores/Account.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace CommandSupport;

namespace {

const QString clipboardSource = QStringLiteral("clipboard");
const QString filesSource = QStringLiteral("files");
const QString textSource = QStringLiteral("text");
const QString synopsis = QStringLiteral("send CONTACT [FILE…|-]");

QCoro::Task<ClipboardPayload> ready(ClipboardPayload payload)
{
    co_return payload;
}

// Follows one send on standard error and keeps its outcome.
class Follower : public QObject
{
    Q_OBJECT
public:
    // `size` is what the bytes sent add up to, when known (-1 otherwise).
    Follower(QString to, qint64 size) : m_to(std::move(to)), m_size(size), m_terminal(::isatty(STDERR_FILENO))
    {
        m_started.start();
        // Redrawn every second too, so that a stall shows while no progress arrives.
        m_ticker.setInterval(1000);
        connect(&m_ticker, &QTimer::timeout, this, [this] { draw(); });
    }

    bool finished = false;
    bool succeeded = false;
    QString body;

signals:
    void ended();

public slots:
    void progress(const QString& to, double fraction)
    {
        if (to != m_to || finished)
            return;
        fraction = qBound(0.0, fraction, 1.0);
        m_rate.record(m_started.elapsed(), qint64(fraction * double(m_size >= 0 ? m_size : fractionScale)));
        if (!m_ticker.isActive())
            m_ticker.start();
        const int percent = int(fraction * 100);
        // On a terminal the line follows each percent; a log gets the ticker's line a second.
        if (m_terminal && percent != m_percent)
            draw();
        m_percent = percent;
    }
    void end(const QString& to, bool success, const QString& text)
    {
        if (to != m_to || finished)
            return;
        m_ticker.stop();
        if (m_drawn) {
            write(stderr, QStringLiteral("\r\033[K"));
        }
        finished = true;
        succeeded = success;
        body = text;
        emit ended();
    }

private:
    static constexpr qint64 fractionScale = 1'000'000;

    void draw()
    {
        const QString line = QStringLiteral("Sending to %1: %2")
                                 .arg(m_to, m_rate.line(m_started.elapsed(), m_size, fractionScale));
        if (m_terminal) {
            write(stderr, QStringLiteral("\r\033[K") + line);
            m_drawn = true;
        } else {
            say(stderr, line);
        }
    }

    QString m_to;
    qint64 m_size;
    bool m_terminal;
    bool m_drawn = false;
    int m_percent = -1;
    QElapsedTimer m_started;
    QTimer m_ticker;
    TransferRate m_rate;
};

int conclude(Follower& follower)
{
    if (!follower.finished) {
        QEventLoop loop;
        QObject::connect(&follower, &Follower::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (follower.succeeded) {
        say(stdout, follower.body);
        return 0;
    }
    return fail(follower.body.isEmpty() ? QStringLiteral("The send was cancelled.") : follower.body);
}

int throughApp(const QString& to, const QString& source, const QStringList& values, qint64 size)
{
    Follower follower(to, size);
    // Listen before asking, so that a quick end is not missed.
    listenToApp(AppObject::Account, QStringLiteral("SendProgress"), &follower,
                SLOT(progress(QString, double)));
    listenToApp(AppObject::Account, QStringLiteral("SendEnded"), &follower,
                SLOT(end(QString, bool, QString)));
    const QDBusMessage reply =
        callApp(AppObject::Account, QStringLiteral("Send"), {to, source, values}, 120000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(reply.errorMessage());
    return conclude(follower);
}

int inProcess(const QString& to, const QString& source, const QStringList& values, qint64 size)
{
    LocalAccount local(FinderService::dataFile(QStringLiteral("Account.json")));
    Account& account = local.loaded();
    Follower follower(to, size);
    QObject::connect(&account, &Account::sendingChanged, &follower, [&] {
        if (account.sending().contains(to))
            follower.progress(to, account.sending().value(to));
    });
    QObject::connect(&account, &Account::sendEnded, &follower, &Follower::end);
    try {
        SendCommand::start(account, to, source, values);
    } catch (const Error& error) {
        return fail(error.description());
    }
    return conclude(follower);
}

bool isText(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError() && !text.isEmpty();
}

// Bytes that are not text go as a file named after their type ("image.png"), written to
// `folder`; its path, or the error.
QString asFile(const QByteArray& bytes, const QTemporaryDir& folder, QString* error)
{
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    const QString kind = type.name().section(QLatin1Char('/'), 0, 0);
    const QString stem =
        (kind == QLatin1String("image") || kind == QLatin1String("audio") || kind == QLatin1String("video"))
            ? kind
            : QStringLiteral("file");
    const QString suffix = type.preferredSuffix();
    const QString path = folder.filePath(suffix.isEmpty() ? stem : stem + u'.' + suffix);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        return {};
    }
    return path;
}

// What the files add up to; -1 when a folder makes it unknown (it is sent as an archive).
qint64 totalSize(const QStringList& paths)
{
    qint64 total = 0;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile())
            return -1;
        total += info.size();
    }
    return total;
}

int send(const QStringList& arguments)
{
    CommandParser parser(synopsis,
                         QStringLiteral("Sends to a contact who added you back: the clipboard, the FILEs and "
                                        "folders given,\nor standard input (-). Text arrives in their "
                                        "clipboard, anything else in their Downloads folder."));
    if (const std::optional<int> status = parser.parse(arguments))
        return *status;
    const QStringList positional = parser.positional();
    if (positional.isEmpty() || positional.first().isEmpty())
        return parser.usageError(QStringLiteral("give the contact\u2019s e-mail address"));
    const QString to = positional.first().trimmed();
    if (!EmailAddress::isPlausible(to))
        return parser.usageError(
            QStringLiteral("\u201c%1\u201d is not an e-mail address").arg(positional.first()));
    const QStringList rest = positional.mid(1);
    if (rest.contains(QStringLiteral("-")) && rest.size() > 1)
        return parser.usageError(QStringLiteral("standard input (-) cannot be sent together with files"));

    QString source = clipboardSource;
    QStringList values;
    qint64 size = -1;
    QTemporaryDir folder;
    if (rest == QStringList{QStringLiteral("-")}) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return fail(input.errorString());
        const QByteArray bytes = input.readAll();
        if (bytes.isEmpty())
            return fail(QStringLiteral("Nothing to send: standard input was empty."));
        size = bytes.size();
        if (isText(bytes)) {
            source = textSource;
            values = QStringList{QString::fromUtf8(bytes)};
        } else {
            QString error;
            const QString path = folder.isValid() ? asFile(bytes, folder, &error) : QString();
            if (path.isEmpty())
                return fail(QStringLiteral("Standard input could not be kept for sending: %1").arg(error));
            source = filesSource;
            values = QStringList{path};
        }
    } else if (!rest.isEmpty()) {
        source = filesSource;
        for (const QString& file : rest) {
            const QFileInfo info(file);
            if (!info.exists())
                return fail(QStringLiteral("%1: No such file or folder.").arg(file));
            values.append(info.absoluteFilePath());
        }
        size = totalSize(values);
    }
    return appIsRunning() ? throughApp(to, source, values, size) : inProcess(to, source, values, size);
}

// A display is needed only to read the clipboard; without one the other forms still work.
CommandLine::Needs needs()
{
    const bool display = qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    return display ? CommandLine::Needs::Gui : CommandLine::Needs::Core;
}

const CommandLine::Registration sendCommand({QStringLiteral("send"), synopsis, needs(), send});

} // namespace

void SendCommand::start(Account& account, const QString& to, const QString& source, const QStringList& values)
{
    if (!account.saved())
        throw Error(QStringLiteral("Not signed in. Sign in with: velloq account login EMAIL"));
    if (account.email() && account.email()->compare(to.trimmed(), Qt::CaseInsensitive) == 0)
        throw Error(QStringLiteral("You cannot send to yourself."));
    if (account.sending().contains(to))
        throw Error(QStringLiteral("Already sending to %1.").arg(to));
    if (source == clipboardSource) {
        if (!account.pasteboard())
            throw Error(QStringLiteral("No clipboard here: there is no display."));
        account.send(to);
    } else if (source == filesSource) {
        if (values.isEmpty())
            throw Error(QStringLiteral("No files to send."));
        QList<QUrl> urls;
        for (const QString& path : values)
            urls.append(QUrl::fromLocalFile(path));
        account.send(to, [urls] { return Clipboard::filesPayloadOffThread(urls); });
    } else if (source == textSource) {
        const QString text = values.value(0);
        account.send(to, [text] { return ready(textPayload(text)); });
    } else {
        throw Error(QStringLiteral("Unknown source \u201c%1\u201d.").arg(source));
    }
}

ClipboardPayload SendCommand::textPayload(const QString& text)
{
    PasteboardItem item;
    item.setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    const QList<PasteboardItem> items{item};
    return Clipboard::pasteboardPayload(items, text);
}

#include "SendCommand.moc"
