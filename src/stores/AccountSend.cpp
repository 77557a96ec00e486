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

// The history entry of content sent to `to` as `messageId`.
Exchange sentExchange(const std::optional<QString>& owner, const QString& to, const ClipboardPayload& payload,
                      const QString& summary, const QString& messageId)
{
    Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.owner = owner;
    exchange.contact = to;
    exchange.sent = true;
    exchange.date = QDateTime::currentDateTimeUtc();
    exchange.kind = payload.kind;
    exchange.summary = summary;
    if (payload.text)
        exchange.text = Account::cutText(*payload.text);
    exchange.files = payload.originals;
    exchange.messageId = messageId;
    return exchange;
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
    const Outgoing sent = co_await transmit(self, to, client, std::move(capture), token);
    const bool succeeded = self && !sent.failure;
    QString body;
    if (succeeded)
        body = self->reportSent(to, sent);
    else if (self && !token->isCancelled())
        body = self->reportFailure(to, sent.failure);
    else if (token->isCancelled() && sent.message)
        // Cancelled, with the account here or gone: the message half sent goes too.
        co_await client.messageCancel(sent.message->id);

    if (sent.payload)
        sent.payload->cleanUp();
    if (self) {
        self->finishSend(to, token);
        emit self->sendEnded(to, succeeded, body);
    }
}

QCoro::Task<Account::Outgoing> Account::transmit(QPointer<Account> self, QString to, AccountAPI client,
                                                 Capture capture, TaskHandle token)
{
    Outgoing out;
    try {
        {
            ClipboardPayload captured = co_await capture();
            out.payload = std::make_shared<const ClipboardPayload>(std::move(captured));
        }
        if (!self)
            throw Cancelled();
        token->check();
        out.message = co_await client.messageCreate(to, out.payload->kind, out.payload->parts, token.get());
        if (!self)
            throw Cancelled();
        MessageSink sink(self, client, *out.message);
        const auto progress = [&](const ChunkedUpload::State& state, ChunkedUpload::Step step) {
            if (!self)
                throw Cancelled();
            if (step == ChunkedUpload::Step::Accepted)
                self->showProgress(to, token, double(state.offset) / double(qMax<qint64>(state.size, 1)));
        };
        co_await ChunkedUpload::run(stateOf(*out.message), std::make_shared<const PayloadSource>(out.payload),
                                    sink, sendPolicy(), token.get(), progress);
        out.message = sink.current;
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

void Account::showProgress(const QString& to, const TaskHandle& token, double fraction)
{
    // Only this send's own entry: a later send to the same contact may have started.
    if (!m_sending.contains(to) || m_sendTasks.value(to) != token)
        return;
    auto sending = m_sending;
    sending.insert(to, fraction);
    setSending(std::move(sending));
}

QString Account::reportSent(const QString& to, const Outgoing& sent)
{
    const ClipboardPayload& payload = *sent.payload;
    const QString summary = Clipboard::summary(payload.kind, payload.parts);
    record(sentExchange(m_email, to, payload, summary, sent.message->id));

    QString body;
    // Files and folders land in the Downloads folder; a signed-out contact is offline too.
    if (!recipientOnline(to, *sent.message))
        body = QStringLiteral("They will get %1 when Velloq is next open and signed in on their computer.")
                   .arg(summary);
    else if (payload.kind == QLatin1String("files"))
        body = QStringLiteral("Saved to their Downloads folder: %1.").arg(summary);
    else
        body = capitalized(summary) + QStringLiteral(" is in their clipboard.");
    m_notifier->post(QStringLiteral("Sent to %1").arg(to), body, {}, false);
    return body;
}

bool Account::recipientOnline(const QString& to, const Message& message) const
{
    if (message.recipientOnline)
        return *message.recipientOnline;
    for (const Contact& contact : m_contacts) {
        if (contact.email == to)
            return contact.online;
    }
    return false;
}

QString Account::reportFailure(const QString& to, const std::exception_ptr& failure)
{
    QString body;
    try {
        std::rethrow_exception(failure);
    } catch (const MessageConflict&) {
        body = QStringLiteral("The upload was interrupted. Try again.");
    } catch (...) {
        body = Failures::describe(failure, notSent().description());
    }
    qCCritical(lcAccount, "Send failed: %s", qUtf8Printable(body));
    m_notifier->post(QStringLiteral("Not sent to %1").arg(to), body, {}, true);
    return body;
}
