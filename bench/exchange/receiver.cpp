// The receiving side of bench/exchange: one account on the development service that
// accepts one contact, receives into the real clipboard and a Downloads folder, and
// prints a line for every message it has applied:
//   received <seconds since the epoch, as time.time()> <summary>
// Usage: velloq-exchange-receiver EMAIL CONTACT DOWNLOADS   (VELLOQ_SERVER names the service)
#include "platform/ClipboardPasteboard.h"
#include "platform/MemoryCredentialStore.h"
#include "services/AccountAPI.h"
#include "services/Preferences.h"
#include "stores/Account.h"
#include "support/RecordingBanner.h"
#include "support/RecordingNotificationCenter.h"
#include "support/RecordingWorkspace.h"

#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

#include <chrono>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "Usage: velloq-exchange-receiver EMAIL CONTACT DOWNLOADS\n");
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

    QSet<QUuid> seen;
    QObject::connect(&account, &Account::exchangesChanged, &account, [&] {
        for (const Exchange& exchange : account.exchanges()) {
            if (exchange.sent || seen.contains(exchange.id))
                continue;
            seen.insert(exchange.id);
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            std::printf("received %.6f %s\n", now, qUtf8Printable(exchange.summary));
            std::fflush(stdout);
        }
    });
    prepare(account, Preferences::server(), arguments[1], arguments[2]);
    return app.exec();
}
