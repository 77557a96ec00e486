/*
 * Runs the receiving side as one loop per sign-in: ask the service for the inbox, take over
 * contacts and delivery reports, then download, apply and acknowledge the offered messages from
 * oldest to newest. A message ends in one of two ways, applied or given up after repeated tries,
 * and both lead to an acknowledgement. The try counts, kept in memory and on disk, and the set of
 * messages awaiting acknowledgement decide what happens when a message is offered again. Since the
 * account can vanish or the loop be cancelled during a wait, both are checked again after waiting.
 */
#include "Account.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/Failures.h"
#include "core/JsonFile.h"
#include "core/Log.h"
#include "platform/Pasteboard.h"
#include "services/Clipboard.h"
#include "services/Clock.h"
#include "services/Notifier.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

namespace {

constexpr int inboxWait = 25;
// Tries of one message before it is given up (acknowledged and reported lost).
constexpr int receiveTries = 5;

// Doubles the wait with each failure in a row up to a ceiling: 1 gives 2 s, 3 gives 8 s, 5 gives
// 32 s, and from 6 on 64 is cut to 60 s. The inner limit also keeps the shift from overflowing
// after many failures.
std::chrono::seconds backOff(int failures)
{
    return std::chrono::seconds(qMin(1 << qMin(failures, 6), 60));
}

QString notReceived()
{
    return QStringLiteral("The content could not be received.");
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Rethrowing is how the type held by an exception_ptr is found. Failures that carry no service
// status give nullopt, which compares unequal to any status code.
std::optional<int> statusOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.status;
    } catch (...) {
        return std::nullopt;
    }
}

// The service keeps reporting a delivery until its sender confirms it, so an answer
// lost on the way loses nothing. A confirmation that fails is sent with the next report.
QCoro::Task<> confirmDeliveries(AccountAPI client, QStringList identifiers, Account::TaskHandle token)
{
    for (const QString& id : std::as_const(identifiers)) {
        try {
            co_await client.messageAck(id, token.get());
        } catch (...) {
            // The first failure ends the round; the identifiers not yet confirmed come back with
            // the next report.
            co_return;
        }
    }
}

} // namespace

void Account::poll()
{
    if (!m_receives)
        return;
    // The earlier loop is only told to stop and may still be waiting, so two loops can overlap
    // briefly. The token tells them apart.
    if (m_poller)
        m_poller->cancel();
    loadReceiveFailures();
    auto token = std::make_shared<CancelToken>();
    // Set before the loop starts, because the coroutine runs up to its first suspension inside the
    // call and compares this token when it ends.
    setPoller(token);
    pollLoop(this, token);
}

// Static with a guarded pointer, so the coroutine can outlive the account and notice that it is
// gone. It ends on cancellation, sign-out, a 401 answer or the account's destruction.
QCoro::Task<> Account::pollLoop(QPointer<Account> self, TaskHandle token)
{
    int failures = 0;
    for (;;) {
        if (token->isCancelled() || !self || !self->m_saved)
            break;
        // A copy made anew in each cycle: it stays valid while the loop waits, even if the account
        // is destroyed or its sign-in cleared.
        const AccountAPI client(self->m_saved->server, self->m_saved->token);

        std::exception_ptr failure;
        Inbox inbox;
        try {
            inbox = co_await client.inbox(inboxWait, token.get());
        } catch (...) {
            failure = std::current_exception();
        }
        if (token->isCancelled() || !self)
            break;

        if (!failure) {
            self->setContacts(inbox.contacts);
            self->markDelivered(inbox.delivered);
            co_await confirmDeliveries(client, inbox.delivered, token);
            if (token->isCancelled() || !self)
                break;
            QList<Message> messages = inbox.messages;
            // A message without a date counts as the earliest.
            std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
                const qint64 left =
                    a.createdAt ? a.createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
                const qint64 right =
                    b.createdAt ? b.createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
                return left < right;
            });
            // Has to come before the messages are received, while both records still describe
            // earlier offers only.
            self->forgetReceipts(messages);
            // An empty inbox is a normal answer and counts as progress, so the next request
            // follows without a back-off.
            bool progress = messages.isEmpty();
            for (const Message& message : std::as_const(messages)) {
                if (token->isCancelled() || !self)
                    break;
                // The call stands left of the || so that it runs for each message, even after an
                // earlier one has succeeded.
                progress = co_await self->receive(message, client, token) || progress;
            }
            if (progress) {
                failures = 0;
                continue;
            }
            if (token->isCancelled() || !self)
                break;
        }

        // A 401 means the token is no longer accepted, so retrying would not help. The local
        // sign-out deletes the saved files at once; the rest of its work is not awaited here.
        if (failure && statusOf(failure) == 401) {
            qCInfo(lcAccount, "Session ended by the server");
            self->signOutLocally();
            break;
        }
        // A cycle in which nothing could be received waits like a failed one.
        ++failures;
        try {
            co_await Clock::system().sleep(backOff(failures), token.get());
        } catch (const Cancelled&) {
            break;
        }
    }
    // A newer loop may already have put its own token here, and that one must stay.
    if (self && self->m_poller == token)
        self->setPoller(nullptr);
}

// Takes one message through download, preparation off the main thread and placing on the
// clipboard. The parameters are copies because the coroutine outlasts its caller's statement. An
// already applied message skips straight to the acknowledgement.
QCoro::Task<bool> Account::receive(Message message, AccountAPI client, TaskHandle token)
{
    QPointer<Account> self(this);
    if (m_unacknowledged.contains(message.id))
        co_return co_await acknowledge(message, client);

    // Tries are counted on disk before each application, so a message that takes the app
    // down with it counts too and is given up instead of being tried at every start.
    if (m_receiveFailures.value(message.id) >= receiveTries)
        co_return co_await receiveFailed(
            message, client,
            std::make_exception_ptr(Error(QStringLiteral("Velloq quit each time it received it."))), true);

    QUrl file;
    std::exception_ptr failure;
    try {
        file = co_await client.messageData(message.id, token.get(), message.size);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stopped on purpose: the message comes again next time.
        if (token->isCancelled() || !self)
            co_return false;
        qCCritical(lcAccount, "Download failed: %s",
                   qUtf8Printable(Failures::describe(failure, notReceived())));
        // The service no longer has the content, so another try could not succeed. The
        // acknowledgement is a courtesy whose failure is ignored, and the message counts as done.
        if (statusOf(failure) == 404) {
            try {
                co_await client.messageAck(message.id);
            } catch (...) {
            }
            co_return true;
        }
        co_return co_await receiveFailed(message, client, failure);
    }
    // The download finished, but nobody will apply it, so its temporary file is removed here.
    if (!self || token->isCancelled()) {
        QFile::remove(file.toLocalFile());
        co_return false;
    }

    // From here on the try is counted, which is why later failures pass `counted` as true. Saving
    // before the work starts is what lets the count survive a crash.
    ++m_receiveFailures[message.id];
    saveReceiveFailures();
    // Reading the parts, saving files and converting images and rich text take long
    // for large content: off the main thread, which only writes the clipboard.
    struct Prepared
    {
        ReceivedContent content;
        std::exception_ptr error;
    };
    const QString path = file.toLocalFile();
    // The worker gets copies of everything it uses, including the two settings, so it touches no
    // member of the account from another thread.
    QFuture<Prepared> work =
        QtConcurrent::run([message, path, downloads = m_downloads, limit = m_clipboardLimit] {
            Prepared prepared;
            try {
                prepared.content = Clipboard::receive(message, path, downloads, limit);
            } catch (...) {
                // Carried back as a value, so preparation errors are handled on the main thread
                // together with errors from placing.
                prepared.error = std::current_exception();
            }
            return prepared;
        });
    const Prepared prepared = co_await work;
    if (!self || token->isCancelled()) {
        QFile::remove(path);
        // Stopped on purpose: that try does not count.
        if (self && --m_receiveFailures[message.id] <= 0)
            m_receiveFailures.remove(message.id);
        if (self)
            saveReceiveFailures();
        co_return false;
    }

    try {
        if (prepared.error)
            std::rethrow_exception(prepared.error);
        if (!m_pasteboard)
            throw Error(QStringLiteral("There is no clipboard to receive content into."));
        const QList<QUrl> saved = Clipboard::place(message, prepared.content, *m_pasteboard);
        QFile::remove(path);
        const QString summary = Clipboard::summary(message.kind, message.parts);
        std::optional<QString> text;
        // Only content that went onto the clipboard has text to keep; it is read back from there
        // after placing.
        if (saved.isEmpty())
            text = m_pasteboard->string();

        Exchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.owner = m_email;
        exchange.contact = message.from;
        exchange.sent = false;
        exchange.date = QDateTime::currentDateTimeUtc();
        exchange.kind = message.kind;
        exchange.summary = summary;
        if (text)
            exchange.text = cutText(*text);
        exchange.files = saved;
        record(std::move(exchange));

        // A file's or folder's name keeps its own case.
        const QString body = saved.isEmpty()
                                 ? QStringLiteral("Paste %1 anywhere.").arg(summary)
                                 : QStringLiteral("Saved to your Downloads folder: %1.").arg(summary);
        m_notifier->post(QStringLiteral("New content in your clipboard from %1").arg(message.from), body,
                         saved, false);
    } catch (...) {
        failure = std::current_exception();
    }
    // Handled after the catch block because co_await is not allowed inside an exception handler.
    if (failure) {
        QFile::remove(file.toLocalFile());
        qCCritical(lcAccount, "Applying received content failed: %s",
                   qUtf8Printable(Failures::describe(failure, notReceived())));
        co_return co_await receiveFailed(message, client, failure, true);
    }
    // Clearing the count gives the acknowledgement its own full set of tries, as the same counter
    // is used for it.
    m_receiveFailures.remove(message.id);
    saveReceiveFailures();
    m_unacknowledged.insert(message.id);
    co_return co_await acknowledge(message, client);
}

// Failed acknowledgements 1 to 4 return false, so the message is met again in a later cycle. The
// fifth gives up: the records are cleared and true is returned, just as after a success.
QCoro::Task<bool> Account::acknowledge(const Message& message, const AccountAPI& client)
{
    QPointer<Account> self(this);
    const QString id = message.id;
    try {
        co_await client.messageAck(id);
    } catch (...) {
        if (!self)
            co_return false;
        // Kept until the service takes it, a bounded number of times.
        if (++m_receiveFailures[id] < receiveTries) {
            saveReceiveFailures();
            co_return false;
        }
    }
    if (self) {
        m_unacknowledged.remove(id);
        if (m_receiveFailures.remove(id))
            saveReceiveFailures();
    }
    co_return true;
}

// Counts of 1 to 4 leave the message on the service; at 5 the user is told of the loss and the
// message is acknowledged. The reference parameters point into the awaiting caller's frame, so
// this task must be awaited, not dropped.
QCoro::Task<bool> Account::receiveFailed(const Message& message, const AccountAPI& client,
                                         const std::exception_ptr& failure, bool counted)
{
    // The message stays on the service for a few more tries before it is given up.
    if (!counted)
        ++m_receiveFailures[message.id];
    if (m_receiveFailures.value(message.id) < receiveTries) {
        saveReceiveFailures();
        co_return false;
    }
    const QString summary = Clipboard::summary(message.kind, message.parts);
    m_notifier->post(QStringLiteral("Content from %1 could not be received").arg(message.from),
                     QStringLiteral("%1 was lost: %2")
                         .arg(message.kind == QLatin1String("files") ? summary : capitalized(summary),
                              Failures::describe(failure, notReceived())),
                     {}, true);
    m_receiveFailures.remove(message.id);
    saveReceiveFailures();
    // Treated like an applied message from now on: offered again, it is only acknowledged and not
    // downloaded.
    m_unacknowledged.insert(message.id);
    co_return co_await acknowledge(message, client);
}

QString Account::receivingFile() const
{
    return QFileInfo(m_archive).absolutePath() + QStringLiteral("/Receiving.json");
}

void Account::loadReceiveFailures()
{
    QByteArray bytes;
    try {
        bytes = JsonFile::read(receivingFile());
    } catch (const Error&) {
        return;
    }
    const QJsonObject tries = QJsonDocument::fromJson(bytes).object();
    for (auto it = tries.begin(); it != tries.end(); ++it) {
        // A value that is not an integer reads as 0 and is skipped, so a damaged entry does no
        // harm. Taking the larger count keeps tries already made in this run from being lowered by
        // an older file.
        const int count = it.value().toInt();
        if (count > 0)
            m_receiveFailures[it.key()] = std::max(m_receiveFailures.value(it.key()), count);
    }
}

void Account::saveReceiveFailures()
{
    // No counts left means no file, so an old one cannot bring finished tries back at the next
    // start.
    if (m_receiveFailures.isEmpty()) {
        QFile::remove(receivingFile());
        return;
    }
    QJsonObject tries;
    for (auto it = m_receiveFailures.cbegin(); it != m_receiveFailures.cend(); ++it)
        tries.insert(it.key(), it.value());
    try {
        JsonFile::write(receivingFile(), QJsonDocument(tries).toJson(QJsonDocument::Compact));
    } catch (const Error& error) {
        qCWarning(lcAccount, "Receive tries not saved: %s", qUtf8Printable(error.description()));
    }
}

// Drops the records of messages the service no longer offers, which keeps both collections from
// growing without end. An empty offer clears them completely.
void Account::forgetReceipts(const QList<Message>& offered)
{
    QSet<QString> ids;
    for (const Message& message : offered)
        ids.insert(message.id);
    m_unacknowledged.intersect(ids);
    bool forgotten = false;
    for (auto it = m_receiveFailures.begin(); it != m_receiveFailures.end();) {
        if (ids.contains(it.key())) {
            ++it;
        } else {
            it = m_receiveFailures.erase(it);
            forgotten = true;
        }
    }
    if (forgotten)
        saveReceiveFailures();
}

void Account::markDelivered(const QStringList& identifiers)
{
    if (identifiers.isEmpty())
        return;
    // Works on a copy, since setExchanges notifies each time; the history is replaced and saved
    // once, and only if an entry really changed.
    QList<Exchange> exchanges = m_exchanges;
    bool changed = false;
    for (Exchange& exchange : exchanges) {
        if (exchange.messageId && identifiers.contains(*exchange.messageId) && exchange.delivered != true) {
            exchange.delivered = true;
            changed = true;
        }
    }
    if (!changed)
        return; // the service repeats a delivery until it is confirmed
    setExchanges(std::move(exchanges));
    saveExchanges();
}
