/*
 * Decides which service origin the program talks to and stores two user switches. The origin text
 * comes from the environment or the build, passes through parseServer(), and is then frozen for
 * the life of the process by server(). serverProblem() runs the same check without ending the
 * program, so it has to be called before server() to be of use. The switches are read from the
 * settings at each call, not cached.
 */
#include "services/Preferences.h"

#include "core/BuildInfo.h"
#include "core/LoopbackHost.h"

#include <QSettings>
#include <QVariant>

#include <cstdio>
#include <cstdlib>

namespace {

bool isLoopback(const QUrl& url)
{
    return isLoopbackHost(url.host());
}

QSettings userSettings()
{
    // A new object for each call, so threads do not share a QSettings instance.
    return QSettings(QStringLiteral("Velloq"), QStringLiteral("Velloq"));
}

} // namespace

namespace Preferences {

std::optional<QUrl> parseServer(const QString& text, QString* why)
{
    auto fail = [why](const QString& reason) -> std::optional<QUrl> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Strict mode refuses malformed text instead of repairing it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (text.trimmed().isEmpty() || !url.isValid())
        return fail(QStringLiteral("not a URL"));
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return fail(QStringLiteral("only https is accepted, or http on a loopback host"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("there is no host"));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return fail(QStringLiteral("an origin has no user name, path, query or fragment"));
    const bool loopback = isLoopback(url);
    if (scheme == QLatin1String("http") && !loopback)
        return fail(QStringLiteral("plain http is accepted only for loopback hosts"));
    if (url.port() != -1 && !loopback)
        return fail(QStringLiteral("an https origin has no port"));

    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

namespace {

struct Configured
{
    QString text;
    bool overridden = false;
};

Configured configured()
{
    // A variable that is set but empty counts as unset, so the built-in origin applies.
    const QByteArray fromEnvironment = qgetenv("VELLOQ_SERVER");
    if (!fromEnvironment.isEmpty())
        return {QString::fromLocal8Bit(fromEnvironment), true};
    return {QString::fromLatin1(BuildInfo::defaultServer), false};
}

} // namespace

std::optional<QString> serverProblem()
{
    const Configured origin = configured();
    QString why;
    if (parseServer(origin.text, &why))
        return std::nullopt;
    return QStringLiteral("%1 \u201c%2\u201d cannot be used: %3.")
        .arg(origin.overridden ? QStringLiteral("VELLOQ_SERVER")
                               : QStringLiteral("The built-in service origin"),
             origin.text, why);
}

QUrl server()
{
    // A function-local static is initialised exactly once, even with racing threads.
    static const QUrl origin = [] {
        const auto parsed = parseServer(configured().text);
        if (!parsed) {
            std::fprintf(stderr, "velloq: %s\n", qUtf8Printable(serverProblem().value_or(QString())));
            std::fflush(stderr);
            // No unwinding: other threads may be using what static destructors would free.
            std::_Exit(1);
        }
        return *parsed;
    }();
    return origin;
}

bool isCurrent(const QUrl& url)
{
    return isCurrent(url, server());
}

bool isCurrent(const QUrl& url, const QUrl& current)
{
    // An absent scheme or host reads as empty text, so "both absent" compares equal.
    if (url.scheme() != current.scheme())
        return false;
    // The encoded form lets an internationalised host match its ASCII spelling.
    if (url.host(QUrl::FullyEncoded) != current.host(QUrl::FullyEncoded))
        return false;
    return url.port() == current.port();
}

bool handlesFinderShortcutDirectly()
{
    const QVariant stored = userSettings().value(QLatin1String(handlesFinderShortcutDirectlyKey));
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // The INI file keeps truth values as text.
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        // Only the exact text "false" switches this off; "0" or "no" still gives true.
        if (text == QLatin1String("false"))
            return false;
    }
    return true;
}

void setHandlesFinderShortcutDirectly(bool handles)
{
    userSettings().setValue(QLatin1String(handlesFinderShortcutDirectlyKey), handles);
}

bool resumesInterruptedUploads()
{
    // A stored bool also converts to "true" or "false", so one text comparison covers both forms,
    // and an absent value gives empty text, hence false.
    const QVariant stored = userSettings().value(QLatin1String(resumesInterruptedUploadsKey));
    // The INI file keeps truth values as text.
    return stored.toString() == QLatin1String("true");
}

void setResumesInterruptedUploads(bool resumes)
{
    userSettings().setValue(QLatin1String(resumesInterruptedUploadsKey), resumes);
}

} // namespace Preferences
