#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include "CurlLibrary.h"

#include <functional>

class QSocketNotifier;

// Drives libcurl's multi interface from the Qt event loop of the main thread:
// sockets are watched with QSocketNotifier and libcurl's own timeouts with a
// QTimer, so transfers need no threads. The multi handle keeps connections
// alive between requests to the same server. Made on the first request, once the
// library is loaded.
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(CURLcode)>;

    static CurlMulti& shared();
    ~CurlMulti() override;

    // Starts `easy`; `done` runs later, from the event loop, once the transfer
    // ended (never from inside this call or a libcurl callback).
    void add(CURL* easy, Done done);
    // Stops `easy` if it still runs and reports `result` to its `done`.
    void abort(CURL* easy, CURLcode result);

private:
    explicit CurlMulti(QObject* parent);

    struct Watch
    {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* self, void* data);
    static int onTimer(CURLM* multi, long timeoutMs, void* self);

    void act(curl_socket_t socket, int events);
    void collect();
    void finish(CURL* easy, CURLcode result);
    void unwatch(curl_socket_t socket);

    const CurlLibrary& m_curl;
    CURLM* m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QHash<CURL*, Done> m_running;
};
