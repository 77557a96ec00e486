#include "Account.h"

#include "core/APIError.h"
#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/Failures.h"
#include "core/Log.h"
#include "core/MessageConflict.h"
#include "core/TransportError.h"
#include "services/ChunkedUpload.h"
#include "services/Clipboard.h"
#include "services/Notifier.h"

#include <QDateTime>
#include <QUuid>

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

ChunkedUpload::State stateOf(const Message& message)
{
    return {message.status, message.offset, message.size, message.chunkSize};
}

ChunkedUpload::Policy sendPolicy()
{
    ChunkedUpload::Policy policy;
    policy.firstWait = std::chrono::milliseconds(500);
    policy.retries = retries;
    policy.invalidState = notSent().description();
    policy.interrupted = notSent().description();
    return policy;
}

class PayloadSource : public ChunkedUpload::Source
{
public:
    explicit PayloadSource(std::shared_ptr<const ClipboardPayload> payload) : m_payload(std::move(payload)) {}

    QByteArray read(qint64 offset, qint64 count) const override { return m_payload->read(offset, count); }

private:
    std::shared_ptr<const ClipboardPayload> m_payload;
};

// Chunks go to the message; `current` is the service's latest full answer.
class MessageSink : public ChunkedUpload::Sink
{
public:
    MessageSink(QPointer<Account> self, AccountAPI client, Message current)
        : current(std::move(current)), m_self(std::move(self)), m_client(std::move(client))
    {}

    QCoro::Task<ChunkedUpload::State> send(qint64 offset, QByteArray bytes, CancelToken* token) override
    {
        // Nobody is left to tell once the account is gone.
        if (!m_self)
            throw Cancelled();
        current = co_await m_client.messageChunk(current.id, offset, bytes, token);
        co_return stateOf(current);
    }

    std::optional<ChunkedUpload::State> conflict(const std::exception_ptr& failure) override
    {
        try {
            std::rethrow_exception(failure);
        } catch (const MessageConflict& refused) {
            current = refused.message;
            return stateOf(current);
        } catch (...) {
        }
        return std::nullopt;
    }

    Message current;

private:
    QPointer<Account> m_self;
    AccountAPI m_client;
};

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

    try {
        {
            ClipboardPayload captured = co_await capture();
            payload = std::make_shared<const ClipboardPayload>(std::move(captured));
        }
        if (!self)
            throw Cancelled();
        token->check();
        message = co_await client.messageCreate(to, payload->kind, payload->parts, token.get());
        if (!self)
            throw Cancelled();
        MessageSink sink(self, client, *message);
        const auto progress = [&](const ChunkedUpload::State& state, ChunkedUpload::Step step) {
            if (!self)
                throw Cancelled();
            if (step != ChunkedUpload::Step::Accepted)
                return;
            auto sending = self->m_sending;
            if (sending.contains(to) && self->m_sendTasks.value(to) == token) {
                sending.insert(to, double(state.offset) / double(qMax<qint64>(state.size, 1)));
                self->setSending(std::move(sending));
            }
        };
        co_await ChunkedUpload::run(stateOf(*message), std::make_shared<const PayloadSource>(payload), sink,
                                    sendPolicy(), token.get(), progress);
        message = sink.current;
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
        // Files and folders land in the Downloads folder; a signed-out contact is offline too.
        if (!online)
            body =
                QStringLiteral("They will get %1 when Velloq is next open and signed in on their computer.")
                    .arg(summary);
        else if (payload->kind == QLatin1String("files"))
            body = QStringLiteral("Saved to their Downloads folder: %1.").arg(summary);
        else
            body = capitalized(summary) + QStringLiteral(" is in their clipboard.");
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

    if (payload)
        payload->cleanUp();
    if (self) {
        self->finishSend(to, token);
        emit self->sendEnded(to, succeeded, body);
    }
}
