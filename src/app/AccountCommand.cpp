#include "app/AccountCommand.h"

#include "app/CommandLine.h"
#include "app/CommandParser.h"
#include "app/CommandSupport.h"
#include "app/FinderService.h"
#include "app/LocalAccount.h"
#include "core/APIError.h"
#include "core/CodeFilter.h"
#include "core/EmailAddress.h"
#include "core/Error.h"
#include "services/AccountAPI.h"
#include "services/Preferences.h"
#include "stores/Account.h"

#include <QCoroTask>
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
#include <unistd.h>

using namespace CommandSupport;

namespace {

constexpr int kBusTimeoutMs = 120000;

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

// A sign-in of the service refused this code; another one may be typed.
bool isWrongCode(const Error& error)
{
    const auto* api = dynamic_cast<const APIError*>(&error);
    if (api && api->status && *api->status != 400)
        return false;
    return error.description() == QLatin1String("The code is not correct.");
}

// Bounds a script that keeps feeding wrong codes; the service's own limit usually ends it first.
constexpr int maxCodeAttempts = 10;

// One call to the running app's account object: its text answer, or throws its error.
QString askAccount(const QString& method, const QVariantList& arguments = {})
{
    return askApp(AppObject::Account, method, arguments, kBusTimeoutMs);
}

// The account of this process, loaded.
std::unique_ptr<LocalAccount> localAccount()
{
    auto local = std::make_unique<LocalAccount>(FinderService::dataFile(QStringLiteral("Account.json")));
    local->loaded();
    return local;
}

// The code as typed, filtered; nothing at the end of the input.
std::optional<QString> readCode(const QString& email)
{
    write(stderr, QStringLiteral("Enter the code sent to %1: ").arg(email));
    QTextStream in(stdin);
    const QString line = in.readLine();
    if (line.isNull())
        return std::nullopt;
    return CodeFilter::apply(line, false).code;
}

void printContacts(const QString& json, bool asJson)
{
    if (asJson) {
        say(stdout, json);
        return;
    }
    const QJsonArray array = QJsonDocument::fromJson(json.toUtf8()).array();
    if (array.isEmpty() && ::isatty(STDOUT_FILENO))
        say(stdout, QStringLiteral("No contacts yet."));
    for (const QJsonValue& value : array) {
        const auto contact = Contact::fromJson(value.toObject());
        if (contact)
            say(stdout, QStringLiteral("%1\t%2\t%3")
                            .arg(contact->email, contact->status,
                                 contact->online ? QStringLiteral("online") : QStringLiteral("offline")));
    }
}

// Signs in with `code`, through the app or in this process; throws the service's error.
void signIn(const QString& email, const QString& code)
{
    if (appIsRunning()) {
        askAccount(QStringLiteral("SignIn"), {email, code});
        say(stdout, QStringLiteral("Signed in as %1").arg(askAccount(QStringLiteral("Email"))));
        return;
    }
    auto local = localAccount();
    wait(finished(local->account().signIn(email, code)));
    // Without a keyring the sign-in would end with this process.
    if (!local->account().isArchived()) {
        wait(finished(local->account().signOut()));
        throw Error(QStringLiteral("The sign-in could not be saved: the keyring is not available."));
    }
    say(stdout, QStringLiteral("Signed in as %1").arg(local->account().email().value_or(email)));
}

int login(const QString& email)
{
    CodeRequest request;
    try {
        request = wait(AccountAPI(Preferences::server()).codeRequest(email));
    } catch (const Error& error) {
        return fail(error.description());
    }
    // Only a development service hands the code back instead of mailing it.
    if (request.code)
        say(stderr, QStringLiteral("Using the code from the development service."));
    // A mistyped code is asked for again; the service ends the attempts with its own answer.
    for (int attempt = 0; attempt < maxCodeAttempts; ++attempt) {
        const std::optional<QString> code = request.code ? request.code : readCode(email);
        if (!code || code->isEmpty())
            return fail(QStringLiteral("No code entered."));
        try {
            signIn(email, *code);
            return 0;
        } catch (const Error& error) {
            if (request.code || !isWrongCode(error))
                return fail(error.description());
            say(stderr, error.description());
        }
    }
    return fail(
        QStringLiteral("Too many wrong codes. Request a new one with: velloq account login %1").arg(email));
}

int logout()
{
    try {
        if (appIsRunning()) {
            if (askAccount(QStringLiteral("Email")).isEmpty()) {
                say(stdout, QStringLiteral("Not signed in."));
                return 0;
            }
            askAccount(QStringLiteral("SignOut"));
        } else {
            auto local = localAccount();
            if (!local->account().saved()) {
                say(stdout, QStringLiteral("Not signed in."));
                return 0;
            }
            wait(finished(local->account().signOut()));
        }
    } catch (const Error& error) {
        return fail(error.description());
    }
    say(stdout, QStringLiteral("Signed out."));
    return 0;
}

int who()
{
    QString email;
    try {
        email = appIsRunning() ? askAccount(QStringLiteral("Email"))
                               : localAccount()->account().email().value_or(QString());
    } catch (const Error& error) {
        return fail(error.description());
    }
    if (email.isEmpty())
        say(stdout, QStringLiteral("Not signed in."));
    else
        say(stdout, QStringLiteral("Signed in as %1").arg(email));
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

// Whether the user added `email`; someone who only added the user ("incoming") is not
// the user's contact yet.
bool listed(const QString& json, const QString& email)
{
    const QJsonArray array = QJsonDocument::fromJson(json.toUtf8()).array();
    for (const QJsonValue& value : array) {
        const QJsonObject contact = value.toObject();
        if (contact.value(QStringLiteral("email")).toString().compare(email.trimmed(), Qt::CaseInsensitive) ==
            0)
            return contact.value(QStringLiteral("status")).toString() != QLatin1String("incoming");
    }
    return false;
}

// The contact list, fresh from the service, or after adding or removing `email`.
QString changeContacts(const QString& action, const QString& email)
{
    if (appIsRunning()) {
        if (action.isEmpty())
            return askAccount(QStringLiteral("Contacts"));
        return askAccount(action == QLatin1String("add") ? QStringLiteral("ContactAdd")
                                                         : QStringLiteral("ContactRemove"),
                          {email});
    }
    auto local = localAccount();
    return wait(localContacts(local->account(), action, email));
}

// The contacts the user has now: the running app's list (kept fresh by the app), or the
// service's answer.
QString knownContacts()
{
    return appIsRunning() ? askAccount(QStringLiteral("KnownContacts")) : changeContacts({}, {});
}

const QString contactsSynopsis =
    QStringLiteral("contacts [--json] | contacts add EMAIL | contacts remove EMAIL");

int contacts(const QStringList& arguments)
{
    CommandParser parser(contactsSynopsis,
                         QStringLiteral("Lists your contacts (address, whether they added you back, online), "
                                        "or adds or removes one."));
    parser.option({QStringLiteral("json"), QStringLiteral("Print the list as a JSON array.")});
    if (const std::optional<int> status = parser.parse(arguments))
        return *status;
    const bool asJson = parser.isSet(QStringLiteral("json"));
    const QStringList rest = parser.positional();
    const QString action = rest.value(0);
    const QString email = rest.value(1);
    if (!rest.isEmpty() && action != QLatin1String("add") && action != QLatin1String("remove"))
        return parser.usageError(QStringLiteral("unknown action \u201c%1\u201d").arg(action));
    if (rest.size() == 1)
        return parser.usageError(QStringLiteral("%1 needs an e-mail address").arg(action));
    if (rest.size() > 2)
        return parser.usageError(QStringLiteral("one address at a time"));
    if (!action.isEmpty() && !EmailAddress::isPlausible(email))
        return parser.usageError(QStringLiteral("\u201c%1\u201d is not an e-mail address").arg(email));

    try {
        if (action.isEmpty()) {
            printContacts(changeContacts({}, {}), asJson);
            return 0;
        }
        const bool known = listed(knownContacts(), email);
        if (action == QLatin1String("remove") && !known)
            return fail(QStringLiteral("%1 is not in your contacts.").arg(email.trimmed()));
        if (action == QLatin1String("add") && known) {
            say(stderr, QStringLiteral("%1 is already in your contacts.").arg(email.trimmed()));
            return 0;
        }
        printContacts(changeContacts(action, email), asJson);
    } catch (const Error& error) {
        return fail(error.description());
    }
    return 0;
}

const QString accountSynopsis = QStringLiteral("account [login EMAIL | logout]");

int account(const QStringList& arguments)
{
    CommandParser parser(
        accountSynopsis,
        QStringLiteral("Shows who is signed in, signs in with a code sent by e-mail, or signs out."));
    if (const std::optional<int> status = parser.parse(arguments))
        return *status;
    const QStringList rest = parser.positional();
    const QString action = rest.value(0);
    if (rest.isEmpty())
        return who();
    if (action == QLatin1String("login")) {
        if (rest.size() < 2)
            return parser.usageError(QStringLiteral("login needs an e-mail address"));
        if (rest.size() > 2)
            return parser.usageError(QStringLiteral("login takes one address"));
        if (!EmailAddress::isPlausible(rest[1]))
            return parser.usageError(QStringLiteral("\u201c%1\u201d is not an e-mail address").arg(rest[1]));
        return login(rest[1].trimmed());
    }
    if (action == QLatin1String("logout")) {
        if (rest.size() > 1)
            return parser.usageError(QStringLiteral("logout takes no arguments"));
        return logout();
    }
    return parser.usageError(QStringLiteral("unknown action \u201c%1\u201d").arg(action));
}

const CommandLine::Registration accountCommand({QStringLiteral("account"), accountSynopsis,
                                                CommandLine::Needs::Core, account});
const CommandLine::Registration contactsCommand({QStringLiteral("contacts"), contactsSynopsis,
                                                 CommandLine::Needs::Core, contacts});

} // namespace

QString AccountCommand::contactsJson(const QList<Contact>& contacts)
{
    QJsonArray array;
    for (const Contact& contact : contacts)
        array.append(contact.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}
