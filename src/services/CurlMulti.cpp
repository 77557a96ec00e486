/*
 * Runs libcurl transfers on the Qt event loop. libcurl asks for sockets and timeouts through
 * onSocket and onTimer; when a notifier or the timer fires, act() passes the event back, and
 * collect() hands ended transfers to finish(), which queues their callbacks. m_running holds the
 * callback of each unfinished transfer, and m_watches the notifiers of each socket.
 */
#include "CurlMulti.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <utility>

CurlMulti& CurlMulti::shared()
{
    // Becomes null when the application object deletes its child, so a later call does not return
    // a dangling reference.
    static QPointer<CurlMulti> instance;
    if (!instance)
        instance = new CurlMulti(QCoreApplication::instance());
    return *instance;
}

CurlMulti::CurlMulti(QObject* parent) : QObject(parent), m_curl(CurlLibrary::get())
{
    m_multi = m_curl.multiInit();
    m_curl.multiSetopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    m_curl.multiSetopt(m_multi, CURLMOPT_SOCKETDATA, this);
    m_curl.multiSetopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    m_curl.multiSetopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it)
        m_curl.multiRemoveHandle(m_multi, it.key());
    for (const Watch& watch : std::as_const(m_watches)) {
        delete watch.read;
        delete watch.write;
    }
    m_curl.multiCleanup(m_multi);
}

void CurlMulti::add(CURL* easy, Done done)
{
    // Stored before the handle is added, so that finish() has a callback to report to when adding
    // fails.
    m_running.insert(easy, std::move(done));
    if (const CURLMcode added = m_curl.multiAddHandle(m_multi, easy); added != CURLM_OK)
        finish(easy, CURLE_FAILED_INIT);
}

void CurlMulti::abort(CURL* easy, CURLcode result)
{
    // A finished handle has already left m_running, so a late abort does nothing and the callback
    // cannot run twice.
    if (m_running.contains(easy))
        finish(easy, result);
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
{
    auto* multi = static_cast<CurlMulti*>(self);
    if (what == CURL_POLL_REMOVE) {
        multi->unwatch(socket);
        return 0;
    }
    Watch& watch = multi->m_watches[socket];
    const auto notifier = [multi, socket](QSocketNotifier::Type type, int event) {
        auto* created = new QSocketNotifier(qintptr(socket), type, multi);
        QObject::connect(created, &QSocketNotifier::activated, multi,
                         [multi, socket, event] { multi->act(socket, event); });
        return created;
    };
    if (!watch.read)
        watch.read = notifier(QSocketNotifier::Read, CURL_CSELECT_IN);
    if (!watch.write)
        watch.write = notifier(QSocketNotifier::Write, CURL_CSELECT_OUT);
    watch.read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch.write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* self)
{
    auto* multi = static_cast<CurlMulti*>(self);
    // A negative timeout means that no timer is wanted. Zero means at once, yet start(0) still
    // waits for the event loop, so libcurl is not re-entered from its own callback.
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(timeoutMs));
    return 0;
}

void CurlMulti::unwatch(curl_socket_t socket)
{
    const Watch watch = m_watches.take(socket);
    // A notifier may be the one whose signal is being handled: deleted later.
    for (QSocketNotifier* notifier : {watch.read, watch.write}) {
        if (notifier) {
            // Switched off now because deletion waits for the event loop, while the socket may be
            // closed before that.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    int running = 0;
    m_curl.multiSocketAction(m_multi, socket, events, &running);
    collect();
}

void CurlMulti::collect()
{
    int queued = 0;
    while (CURLMsg* message = m_curl.multiInfoRead(m_multi, &queued)) {
        // Removing the handle in finish() invalidates the message, so both fields are passed by
        // value.
        if (message->msg == CURLMSG_DONE)
            finish(message->easy_handle, message->data.result);
    }
}

void CurlMulti::finish(CURL* easy, CURLcode result)
{
    Done done = m_running.take(easy);
    m_curl.multiRemoveHandle(m_multi, easy);
    // Out of libcurl's call stack: the waiter may start the next request at once.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
}
