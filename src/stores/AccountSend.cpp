#include "Account.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/Failures.h"
#include "core/Log.h"
#include "core/MessageConflict.h"
#include "core/TransportError.h"
#include "services/Clipboard.h"
#include "services/Clock.h"
#include "services/Notifier.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QUuid>
#include <QtConcurrent>

#include <chrono>
#include <exception>

namespace {

const QString pending = QStringLiteral("pending");
const QString ready = QStringLiteral("ready");

constexpr int retries = 3;

APIError notSent()
{
    return APIError(QStringLiteral("The content could not be sent."));
}

struct Chunk
{
    QByteArray bytes;
    std::exception_ptr failure;
};

// Runs on a worker thread: only the payload's own data is touched.
Chunk readChunk(std::shared_ptr<const ClipboardPayload> payload, qint64 offset, qint64 count)
{
    try {
        return {payload->read(offset, count), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

QCoro::Task<ClipboardPayload> captureFrom(QPointer<Account> self, Pasteboard* pasteboard)
{
    if (!self || !pasteboard)
        throw APIError(QStringLiteral("The clipboard is empty, or holds content Velloq cannot send."));
    co_return co_await Clipboard::capture(*pasteboard);
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

QString Account::cutText(const QString& text)
{
    if (text.size() <= textLimit)
        return text;
    // Never leave half of a surrogate pair at the end.
    qsizetype length = textLimit;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

void Account::send(const QString& to)
{
    QPointer<Account> self(this);
    Pasteboard* pasteboard = m_pasteboard;
    send(to, [self, pasteboard] { return captureFrom(self, pasteboard); });
}

void Account::send(const QString& to, Capture capture)
{
    if (!m_saved || m_sending.contains(to))
        return;
    const AccountAPI client(m_saved->server, m_saved->token);
    auto sending = m_sending;
    sending.insert(to, 0.0);
    setSending(std::move(sending));
    auto token = std::make_shared<CancelToken>();
    auto tasks = m_sendTasks;
    tasks.insert(to, token);
    setSendTasks(std::move(tasks));
    sendBody(this, to, client, std::move(capture), token);
}

void Account::cancelSend(const QString& to)
{
    if (const TaskHandle task = m_sendTasks.value(to))
        task->cancel();
}

void Account::finishSend(const QString& to, const TaskHandle& token)
{
    // Only this send's own entries: a later send to the same contact may have started.
    if (m_sendTasks.value(to) != token)
        return;
    auto sending = m_sending;
    sending.remove(to);
    setSending(std::move(sending));
    auto tasks = m_sendTasks;
    tasks.remove(to);
    setSendTasks(std::move(tasks));
}

QCoro::Task<> Account::sendBody(QPointer<Account> self, QString to, AccountAPI client, Capture capture,
                                TaskHandle token)
{
    std::shared_ptr<const ClipboardPayload> payload;
    std::optional<Message> message;
    std::exception_ptr failure;
    // The chunk read while the one before it travels: (offset, length) and the reading.
    std::optional<std::pair<std::pair<qint64, qint64>, QFuture<Chunk>>> ahead;

    try {
        {
            ClipboardPayload captured = co_await capture();
            payload = std::make_shared<const ClipboardPayload>(std::move(captured));
        }
        if (!self)
            throw Cancelled();
        token->check();
        message = co_await client.messageCreate(to, payload->kind, payload->parts, token.get());
        int attempt = 0;
        for (;;) {
            if (!self)
                throw Cancelled();
            if (message->status == ready)
                break;
            if (message->status != pending)
                throw notSent();

            token->check();
            const qint64 offset = message->offset;
            const qint64 length = qMin(message->size - offset, message->chunkSize);
            // A service state that cannot make progress would loop for ever.
            if (offset < 0 || length <= 0)
                throw notSent();
            const QString statusBefore = message->status;

            QFuture<Chunk> reading = ahead && ahead->first == std::pair(offset, length)
                                         ? ahead->second
                                         : QtConcurrent::run(readChunk, payload, offset, length);
            ahead.reset();
            const Chunk chunk = co_await reading;
            if (chunk.failure)
                std::rethrow_exception(chunk.failure);
            if (!self)
                throw Cancelled();
            token->check();

            // The service usually asks for what follows next.
            if (const qint64 next = offset + length; next < message->size) {
                const qint64 nextLength = qMin(message->size - next, message->chunkSize);
                ahead.emplace(std::pair(next, nextLength),
                              QtConcurrent::run(readChunk, payload, next, nextLength));
            }

            std::exception_ptr chunkFailure;
            try {
                Message answer = co_await client.messageChunk(message->id, offset, chunk.bytes, token.get());
                message = std::move(answer);
                attempt = 0;
                if (self) {
                    auto sending = self->m_sending;
                    if (sending.contains(to) && self->m_sendTasks.value(to) == token) {
                        sending.insert(to, double(message->offset) / double(qMax<qint64>(message->size, 1)));
                        self->setSending(std::move(sending));
                    }
                }
                continue;
            } catch (const MessageConflict& conflict) {
                if (conflict.message.offset != offset || conflict.message.status != statusBefore) {
                    message = conflict.message;
                    continue;
                }
                throw;
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                chunkFailure = std::current_exception();
            }
            if (token->isCancelled() || !Failures::isTransient(chunkFailure) || attempt >= retries)
                std::rethrow_exception(chunkFailure);
            co_await Clock::system().sleep(std::chrono::milliseconds(500 << attempt), token.get());
            ++attempt;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    QString body;
    bool succeeded = false;
    if (!self) {
        // The account is gone: nobody is left to tell.
        if (token->isCancelled() && message)
            co_await client.messageCancel(message->id);
    } else if (!failure) {
        const QString summary = Clipboard::summary(payload->kind, payload->parts);
        Exchange exchange;
        exchange.id = QUuid::createUuid();
        exchange.owner = self->m_email;
        exchange.contact = to;
        exchange.sent = true;
        exchange.date = QDateTime::currentDateTimeUtc();
        exchange.kind = payload->kind;
        exchange.summary = summary;
        if (payload->text)
            exchange.text = cutText(*payload->text);
        exchange.files = payload->originals;
        exchange.messageId = message->id;
        self->record(std::move(exchange));

        bool online = false;
        if (message->recipientOnline) {
            online = *message->recipientOnline;
        } else {
            for (const Contact& contact : std::as_const(self->m_contacts)) {
                if (contact.email == to) {
                    online = contact.online;
                    break;
                }
            }
        }
        body =
            online
                ? capitalized(summary) + QStringLiteral(" is in their clipboard.")
                : QStringLiteral("They will get %1 when Velloq is next open on their computer.").arg(summary);
        succeeded = true;
        self->m_notifier->post(QStringLiteral("Sent to %1").arg(to), body, {}, false);
    } else if (token->isCancelled()) {
        if (message)
            co_await client.messageCancel(message->id);
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const MessageConflict&) {
            body = QStringLiteral("The upload was interrupted. Try again.");
        } catch (...) {
            body = Failures::describe(failure, notSent().description());
        }
        qCCritical(lcAccount, "Send failed: %s", qUtf8Printable(body));
        self->m_notifier->post(QStringLiteral("Not sent to %1").arg(to), body, {}, true);
    }

    // Nothing may still be reading what is cleaned up.
    if (ahead) {
        QFuture<Chunk> reading = ahead->second;
        co_await reading;
    }
    if (payload)
        payload->cleanUp();
    if (self) {
        self->finishSend(to, token);
        emit self->sendEnded(to, succeeded, body);
    }
}
