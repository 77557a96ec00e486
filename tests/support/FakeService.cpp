/*
 * Plays an HTTP/1.1 server on the loopback address for tests, answering from a queue of scripted
 * responses. Bytes from each socket gather in a buffer of its own, where process() cuts out
 * complete requests, records them, takes the next response and hands it to answer(). Reading is
 * driven by readyRead, or by a timer when a read rate is set to imitate a slow link. It all runs
 * on the event loop, so a test must keep one turning, as waitForRequests() does.
 */
#include "FakeService.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses a chunked body at the start of `data`. Returns the bytes it used, or
// -1 while incomplete.
qsizetype dechunk(const QByteArray& data, QByteArray& body)
{
    // For "4\r\nWiki\r\n0\r\n\r\n" the first size line puts pos at 3, the chunk moves it to 9, and
    // the zero chunk ends the body with 14 bytes used.
    qsizetype pos = 0;
    body.clear();
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return -1;
        bool ok = false;
        // The size is hexadecimal and anything after a semicolon is dropped: "1a;x=1" gives 26.
        const qsizetype size = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return -1;
        pos = lineEnd + 2;
        if (size == 0) {
            // Searching from the zero line's own line break finds the blank line both with and
            // without trailer fields in between.
            const qsizetype end = data.indexOf("\r\n\r\n", pos - 2);
            return end < 0 ? -1 : end + 4;
        }
        // The 2 is the line break that follows the chunk's data; it must have arrived as well.
        if (data.size() < pos + size + 2)
            return -1;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

} // namespace

QByteArray FakeService::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Tells a header sent with an empty value from one not sent, which header() answers alike.
bool FakeService::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

FakeService::Response FakeService::Response::json(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = body;
    return response;
}

FakeService::Response FakeService::Response::empty(int status)
{
    Response response;
    response.status = status;
    return response;
}

FakeService::Response FakeService::Response::drop()
{
    Response response;
    response.action = Action::Drop;
    return response;
}

FakeService::Response FakeService::Response::garbage(const QByteArray& bytes)
{
    Response response;
    response.action = Action::Garbage;
    response.body = bytes;
    return response;
}

FakeService::Response FakeService::Response::hang()
{
    Response response;
    response.action = Action::Hang;
    return response;
}

FakeService::FakeService(QObject* parent) : QObject(parent)
{
    // Answers a request that arrives when the queue is empty, so the client gets a recognisable
    // status instead of waiting.
    m_fallback = Response::empty(599);
    m_fallback.reason = "Unscripted";
    connect(&m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
    // Port 0 lets the system pick a free one, so port() and origin() are usable once construction
    // is done.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        qFatal("FakeService: cannot listen on 127.0.0.1: %s", qPrintable(m_server.errorString()));
}

FakeService::~FakeService()
{
    closeAll();
}

QUrl FakeService::origin() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port()));
}

quint16 FakeService::port() const
{
    return m_server.serverPort();
}

void FakeService::enqueue(const Response& response)
{
    m_queue.push_back(response);
}

bool FakeService::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Counts all recorded requests, not just new ones, so the call returns at once if enough are
    // already there. Each arrival ends the inner loop and the total is checked again.
    while (m_requests.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(deadline.remainingTime(), &loop, &QEventLoop::quit);
        connect(this, &FakeService::requestReceived, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_requests.size() >= count;
}

void FakeService::closeAll()
{
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
        // The pointer is null once a closed socket has been deleted; entries stay in the list
        // until closeAll() clears it.
        if (socket)
            socket->abort();
    }
    m_sockets.clear();
}

void FakeService::setReadRate(qint64 bytesPerSecond)
{
    m_readRate = bytesPerSecond;
    // Accepted sockets inherit the listener's buffer: the client's writes stall
    // as soon as the little the kernel holds is full.
    const int buffer = bytesPerSecond > 0 ? 4096 : 128 * 1024;
    ::setsockopt(int(m_server.socketDescriptor()), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (!m_trickle) {
        m_trickle = new QTimer(this);
        m_trickle->setInterval(50);
        connect(m_trickle, &QTimer::timeout, this, &FakeService::trickle);
    }
    // With a rate of 0 the timer rests and readyRead reads everything again.
    if (bytesPerSecond > 0)
        m_trickle->start();
    else
        m_trickle->stop();
}

void FakeService::trickle()
{
    // The timer ticks 20 times a second, so 10000 bytes per second gives 500 per tick. Each
    // connection gets this share, and at least one byte keeps very low rates moving.
    const qint64 share = std::max<qint64>(1, m_readRate / 20);
    for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
        if (socket && socket->bytesAvailable() > 0)
            process(socket, share);
    }
}

void FakeService::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Keeps Qt from pulling more than one tick's share out of the kernel, so that the kernel's
        // buffer fills and the client feels the slow link.
        if (m_readRate > 0)
            socket->setReadBufferSize(std::max<qint64>(1, m_readRate / 20));
        // The number is copied into each request, which shows whether two requests shared a
        // connection.
        m_state.insert(socket, Connection{{}, ++m_connections, false});
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { process(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The map is keyed by the bare pointer, so the entry must go before a new socket can get
        // the same address.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_state.remove(socket); });
    }
}

// A negative limit takes all that is available; trickle() passes its share instead.
void FakeService::process(QTcpSocket* socket, qint64 limit)
{
    auto it = m_state.find(socket);
    if (it == m_state.end())
        return;
    // On a slow link only the trickle reads.
    if (m_readRate > 0 && limit < 0)
        return;
    Connection& connection = it.value();
    connection.buffer += limit < 0 ? socket->readAll() : socket->read(limit);

    // Several requests may arrive on one kept-alive connection.
    while (true) {
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        request.connection = connection.number;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.first().trimmed().split(' ');
        // A start line without exactly three parts leaves these fields unset, yet the request is
        // still recorded and answered.
        if (start.size() == 3) {
            request.method = start[0];
            request.target = start[1];
            request.version = start[2];
        }
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }

        const QByteArray rest = connection.buffer.mid(headEnd + 4);
        qsizetype used = 0;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            used = dechunk(rest, request.body);
        } else {
            // Without a Content-Length this is 0, so the request is complete at the end of its
            // head.
            const qsizetype length = request.header("Content-Length").toLongLong();
            used = rest.size() >= length ? length : -1;
            if (used >= 0)
                request.body = rest.left(length);
        }
        // The buffer is left untouched, and the request is parsed afresh from its head when more
        // bytes arrive.
        if (used < 0) {
            if (!connection.continued &&
                request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
                // A client that sent Expect may hold its body back until this interim answer. The
                // flag keeps it to one per request, though process() may pass here many times.
                connection.continued = true;
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        // Must be copied before the next line removes these bytes; what remains is the start of
        // the next request.
        request.raw = connection.buffer.left(headEnd + 4 + used);
        connection.buffer.remove(0, headEnd + 4 + used);
        connection.continued = false;
        m_requests.append(request);

        Response response = m_fallback;
        if (!m_queue.empty()) {
            // A scripted response serves one request, in arrival order. It is chosen now, even if
            // it is sent after a delay.
            response = m_queue.front();
            m_queue.pop_front();
        }
        if (response.delayMs > 0) {
            // With the socket as context, the delayed answer is dropped if the socket is deleted
            // first.
            QTimer::singleShot(response.delayMs, socket,
                               [this, socket, response] { answer(socket, response); });
        } else {
            answer(socket, response);
        }
        emit requestReceived();
        // After a drop, garbage or a hang, further requests already in the buffer are not parsed
        // in this pass.
        if (response.action != Response::Action::Answer)
            return;
    }
}

void FakeService::answer(QTcpSocket* socket, const Response& response)
{
    switch (response.action) {
    case Response::Action::Drop:
        socket->abort();
        return;
    case Response::Action::Garbage:
        socket->write(response.body);
        // Closes only after the pending bytes are written, whereas abort() above discards them.
        socket->disconnectFromHost();
        return;
    case Response::Action::Hang:
        // The connection stays open without a reply until the client or closeAll() ends it.
        return;
    case Response::Action::Answer:
        break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     (response.reason.isEmpty() ? reasonFor(response.status) : response.reason) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : response.headers) {
        out += name + ": " + value + "\r\n";
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    }
    // A scripted Content-Length is sent as it stands, even if it differs from the body's size.
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "\r\n" + response.body;
    socket->write(out);
}
