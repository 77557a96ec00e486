#include "app/AccountCommand.h"

#include "app/AccountService.h"
#include "app/CommandLine.h"
#include "app/FinderService.h"
#include "app/SessionService.h"
#include "core/Error.h"
#include "services/AccountAPI.h"
#include "services/Preferences.h"
#include "stores/Account.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalBlocker>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int kBusTimeoutMs = 120000;

void out(const QString& text)
{
    std::fputs(qUtf8Printable(text), stdout);
    std::fflush(stdout);
}

void err(const QString& text)
{
    std::fputs(qUtf8Printable(text), stderr);
    std::fflush(stderr);
}

// Runs the task to its end on a local event loop and gives its result or throws its error.
template <typename T> T wait(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto finish = [](QCoro::Task<T> task, std::optional<T>& result, std::exception_ptr& error, bool& done,
                     QEventLoop& loop) -> QCoro::Task<> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = finish(std::move(task), result, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

QCoro::Task<bool> finished(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

int fail(const QString& message)
{
    err(QStringLiteral("velloq: %1\n").arg(message));
    return 1;
}

int usage(const QString& synopsis)
{
    err(QStringLiteral("Usage: velloq %1\n").arg(synopsis));
    return 2;
}

bool appIsRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() &&
           bus.interface()->isServiceRegistered(QLatin1String(SessionService::serviceName)).value();
}

// One call to the running app's account object: its text answer, or throws its error.
QString callApp(const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(SessionService::serviceName),
                                                       QLatin1String(AccountService::objectPath),
                                                       QLatin1String(AccountService::interfaceName), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw Error(reply.errorMessage());
    return reply.arguments().value(0).toString();
}

// The account of this process, loaded.
std::unique_ptr<AccountService> localAccount()
{
    auto service = std::make_unique<AccountService>(FinderService::dataFile(QStringLiteral("Account.json")));
    service->account().setReceives(false);
    if (!service->account().isLoaded()) {
        QEventLoop loop;
        QObject::connect(&service->account(), &Account::loaded, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return service;
}

QString readCode(const QString& email)
{
    err(QStringLiteral("Enter the code sent to %1: ").arg(email));
    QTextStream in(stdin);
    return in.readLine().trimmed();
}

void printContacts(const QString& json, bool asJson)
{
    if (asJson) {
        out(json + u'\n');
        return;
    }
    const QJsonArray array = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const QJsonValue& value : array) {
        const auto contact = Contact::fromJson(value.toObject());
        if (contact)
            out(QStringLiteral("%1\t%2\t%3\n")
                    .arg(contact->email, contact->status,
                         contact->online ? QStringLiteral("online") : QStringLiteral("offline")));
    }
}

int login(const QString& email)
{
    CodeRequest request;
    try {
        request = wait(AccountAPI(Preferences::server()).codeRequest(email));
    } catch (const Error& error) {
        return fail(error.description());
    }
    QString code;
    if (request.code) {
        // Only a development service hands the code back instead of mailing it.
        err(QStringLiteral("Using the code from the development service.\n"));
        code = *request.code;
    } else {
        code = readCode(email);
    }
    if (code.isEmpty())
        return fail(QStringLiteral("No code entered."));

    try {
        if (appIsRunning()) {
            callApp(QStringLiteral("SignIn"), {email, code});
            out(QStringLiteral("Signed in as %1\n").arg(callApp(QStringLiteral("Email"))));
        } else {
            auto service = localAccount();
            wait(finished(service->account().signIn(email, code)));
            // Without a keyring the sign-in would end with this process.
            if (!service->account().isArchived()) {
                wait(finished(service->account().signOut()));
                return fail(QStringLiteral("The sign-in could not be saved: the keyring is not available."));
            }
            out(QStringLiteral("Signed in as %1\n").arg(service->account().email().value_or(email)));
        }
    } catch (const Error& error) {
        return fail(error.description());
    }
    return 0;
}

int logout()
{
    try {
        if (appIsRunning()) {
            callApp(QStringLiteral("SignOut"));
        } else {
            auto service = localAccount();
            wait(finished(service->account().signOut()));
        }
    } catch (const Error& error) {
        return fail(error.description());
    }
    out(QStringLiteral("Signed out.\n"));
    return 0;
}

int who()
{
    QString email;
    try {
        email = appIsRunning() ? callApp(QStringLiteral("Email"))
                               : localAccount()->account().email().value_or(QString());
    } catch (const Error& error) {
        return fail(error.description());
    }
    if (email.isEmpty())
        out(QStringLiteral("Not signed in.\n"));
    else
        out(QStringLiteral("Signed in as %1\n").arg(email));
    return 0;
}

QCoro::Task<QString> localContacts(Account& account, QString action, QString email)
{
    const auto saved = account.saved();
    if (!saved)
        throw Error(QStringLiteral("Not signed in. Sign in with: velloq account login EMAIL"));
    if (action == QLatin1String("add"))
        co_await account.contactAdd(email);
    else if (action == QLatin1String("remove"))
        co_await account.contactRemove(email);
    else
        co_return AccountCommand::contactsJson(
            (co_await AccountAPI(saved->server, saved->token).account()).contacts);
    co_return AccountCommand::contactsJson(account.contacts());
}

int contacts(const QStringList& arguments)
{
    const QString synopsis = QStringLiteral("contacts [--json] | contacts add EMAIL | contacts remove EMAIL");
    QStringList rest = arguments;
    const bool asJson = rest.removeAll(QStringLiteral("--json")) > 0;
    QString action;
    QString email;
    if (rest.size() == 2 && (rest[0] == QLatin1String("add") || rest[0] == QLatin1String("remove"))) {
        action = rest[0];
        email = rest[1];
    } else if (!rest.isEmpty()) {
        return usage(synopsis);
    }

    QString json;
    try {
        if (appIsRunning()) {
            if (action.isEmpty())
                json = callApp(QStringLiteral("Contacts"));
            else
                json = callApp(action == QLatin1String("add") ? QStringLiteral("ContactAdd")
                                                              : QStringLiteral("ContactRemove"),
                               {email});
        } else {
            auto service = localAccount();
            json = wait(localContacts(service->account(), action, email));
        }
    } catch (const Error& error) {
        return fail(error.description());
    }
    printContacts(json, asJson);
    return 0;
}

int account(const QStringList& arguments)
{
    const QString synopsis = QStringLiteral("account [login EMAIL | logout]");
    if (arguments.isEmpty())
        return who();
    if (arguments.size() == 2 && arguments[0] == QLatin1String("login"))
        return login(arguments[1]);
    if (arguments.size() == 1 && arguments[0] == QLatin1String("logout"))
        return logout();
    return usage(synopsis);
}

const CommandLine::Registration accountCommand({QStringLiteral("account"),
                                                QStringLiteral("account [login EMAIL | logout]"),
                                                CommandLine::Needs::Core, account});
const CommandLine::Registration contactsCommand(
    {QStringLiteral("contacts"), QStringLiteral("contacts [--json] | add EMAIL | remove EMAIL"),
     CommandLine::Needs::Core, contacts});

} // namespace

QString AccountCommand::contactsJson(const QList<Contact>& contacts)
{
    QJsonArray array;
    for (const Contact& contact : contacts)
        array.append(contact.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
