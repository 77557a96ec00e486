// The receiving side of bench/receive: one account on the development service that accepts
// one contact and receives into the real clipboard and a Downloads folder, while a 5 ms
// timer on the main thread measures how long the thread was kept from its events by its own
// work (its CPU time between two beats). For each message applied it prints
//   received <seconds since the epoch> <longest main-thread block, ms> <peak resident KiB>
// Usage: velloq-receive-bench EMAIL CONTACT DOWNLOADS   (VELLOQ_SERVER names the service)
#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryCredentialStore.h"
#include "services/AccountAPI.h"
#include "services/Preferences.h"
#include "stores/Account.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

QCoro::Task<> prepare(Account& account, QUrl server, QString email, QString contact)
{
    try {
        const CodeRequest request = co_await AccountAPI(server).codeRequest(email);
        if (!request.code)
            throw std::runtime_error("the service is not in development mode");
        co_await account.signIn(email, *request.code);
        co_await account.contactAdd(contact);
        std::printf("ready\n");
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "receiver: %s\n", error.what());
        QCoreApplication::exit(1);
    } catch (...) {
        std::fprintf(stderr, "receiver: could not sign in\n");
        QCoreApplication::exit(1);
    }
}

// VmHWM: the most this process has ever held resident.
qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "Usage: velloq-receive-bench EMAIL CONTACT DOWNLOADS\n");
        return 2;
    }
    QTemporaryDir data;
    MemoryCredentialStore credentials;
    RecordingNotificationCenter notifications;
    RecordingBanner banner;
    RecordingWorkspace workspace;
    ClipboardPasteboard pasteboard;
    Account account(data.filePath(QStringLiteral("Account.json")), credentials, notifications, banner,
                    workspace);
    account.setPasteboard(&pasteboard);
    account.setDownloads(arguments[3]);

    // The main thread's own CPU time between two beats: on a busy machine the wall-clock
    // gap also counts the time other processes had the CPU.
    const auto busyMs = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    };
    qint64 last = busyMs();
    qint64 longest = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, &app, [&] {
        const qint64 now = busyMs();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start(5);

    QSet<QUuid> seen;
    QObject::connect(&account, &Account::exchangesChanged, &account, [&] {
        for (const Exchange& exchange : account.exchanges()) {
            if (exchange.sent || seen.contains(exchange.id))
                continue;
            seen.insert(exchange.id);
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            longest = std::max(longest, busyMs() - last);
            std::printf("received %.6f %lld %lld\n", now, static_cast<long long>(longest),
                        static_cast<long long>(peakResidentKiB()));
            std::fflush(stdout);
            longest = 0;
        }
    });
    prepare(account, Preferences::server(), arguments[1], arguments[2]);
    return app.exec();
}
