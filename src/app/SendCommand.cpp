#include "app/SendCommand.h"

#include "app/AccountService.h"
#include "app/CommandLine.h"
#include "app/FinderService.h"
#include "app/SessionService.h"
#include "core/APIError.h"
#include "core/Error.h"
#include "platform/Pasteboard.h"
#include "services/Clipboard.h"
#include "stores/Account.h"

#include <QCoroFuture>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

const QString clipboardSource = QStringLiteral("clipboard");
const QString filesSource = QStringLiteral("files");
const QString textSource = QStringLiteral("text");
const QString synopsis = QStringLiteral("send CONTACT [FILE…|-]");

void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
    std::fflush(stream);
}

int fail(const QString& message)
{
    say(stderr, QStringLiteral("velloq: %1").arg(message));
    return 1;
}

QCoro::Task<ClipboardPayload> filesOffThread(QList<QUrl> urls)
{
    struct Outcome
    {
        ClipboardPayload payload;
        std::exception_ptr error;
    };
    QFuture<Outcome> work = QtConcurrent::run([urls] {
        Outcome outcome;
        try {
            outcome.payload = Clipboard::filesPayload(urls);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await work;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(outcome.payload);
}

QCoro::Task<ClipboardPayload> ready(ClipboardPayload payload)
{
    co_return payload;
}

// Follows one send on standard error and keeps its outcome.
class Follower : public QObject
{
    Q_OBJECT
public:
    explicit Follower(QString to) : m_to(std::move(to)), m_terminal(::isatty(STDERR_FILENO))
    {
        m_started.start();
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
        const int percent = qBound(0, int(fraction * 100), 100);
        if (percent == m_percent)
            return;
        m_percent = percent;
        const QString line = QStringLiteral("Sending to %1: %2% (%3 s)")
                                 .arg(m_to)
                                 .arg(percent)
                                 .arg(m_started.elapsed() / 1000);
        if (m_terminal) {
            std::fprintf(stderr, "\r\033[K%s", qUtf8Printable(line));
            std::fflush(stderr);
            m_drawn = true;
        } else {
            say(stderr, line);
        }
    }
    void end(const QString& to, bool success, const QString& text)
    {
        if (to != m_to || finished)
            return;
        if (m_drawn) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        finished = true;
        succeeded = success;
        body = text;
        emit ended();
    }

private:
    QString m_to;
    bool m_terminal;
    bool m_drawn = false;
    int m_percent = -1;
    QElapsedTimer m_started;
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

bool appIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.interface()->isServiceRegistered(QLatin1String(SessionService::serviceName)).value();
}

int throughApp(const QString& to, const QString& source, const QStringList& values)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    Follower follower(to);
    const QString service = QLatin1String(SessionService::serviceName);
    const QString path = QLatin1String(AccountService::objectPath);
    const QString interface = QLatin1String(AccountService::interfaceName);
    // Listen before asking, so that a quick end is not missed.
    bus.connect(service, path, interface, QStringLiteral("SendProgress"), &follower,
                SLOT(progress(QString, double)));
    bus.connect(service, path, interface, QStringLiteral("SendEnded"), &follower,
                SLOT(end(QString, bool, QString)));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Send"));
    call << to << source << values;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 120000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return fail(reply.errorMessage());
    return conclude(follower);
}

int inProcess(const QString& to, const QString& source, const QStringList& values)
{
    AccountService service(FinderService::dataFile(QStringLiteral("Account.json")));
    service.account().setReceives(false);
    Account& account = service.account();
    if (!account.isLoaded()) {
        QEventLoop loop;
        QObject::connect(&account, &Account::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Follower follower(to);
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

int send(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.first().isEmpty() ||
        arguments.first().startsWith(QLatin1Char('-'))) {
        say(stderr, QStringLiteral("Usage: velloq %1").arg(synopsis));
        return 2;
    }
    const QString to = arguments.first();
    const QStringList rest = arguments.mid(1);

    QString source = clipboardSource;
    QStringList values;
    if (rest == QStringList{QStringLiteral("-")}) {
        source = textSource;
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return fail(input.errorString());
        values = QStringList{QString::fromUtf8(input.readAll())};
        if (values.first().isEmpty())
            return fail(QStringLiteral("Nothing to send: standard input was empty."));
    } else if (!rest.isEmpty()) {
        source = filesSource;
        for (const QString& file : rest) {
            const QFileInfo info(file);
            if (!info.exists())
                return fail(QStringLiteral("%1: No such file or folder.").arg(file));
            values.append(info.absoluteFilePath());
        }
    }
    return appIsRunning() ? throughApp(to, source, values) : inProcess(to, source, values);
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
        account.send(to, [urls] { return filesOffThread(urls); });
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
