#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The service origin and the user's settings. Safe to call from any thread.
namespace Preferences {

// The service origin: the build's default, or VELLOQ_SERVER when set. Computed once;
// an unusable origin stops the program (exit status 1), since tokens must never travel
// in clear. Programs check serverProblem() first to end on their own terms.
QUrl server();

// Why the origin server() would use is unusable, as a sentence naming its source; nothing
// when it is fine.
std::optional<QString> serverProblem();

// Whether a stored server address designates the current service: same scheme,
// host and port. Paths, queries, user names and fragments are not compared.
bool isCurrent(const QUrl& url);
bool isCurrent(const QUrl& url, const QUrl& server);

// The checked origin of `text`, or nothing with the reason in `why`: https with a
// host and no port, or http/https with any port on a loopback host.
std::optional<QUrl> parseServer(const QString& text, QString* why = nullptr);

inline constexpr char handlesFinderShortcutDirectlyKey[] = "handlesFinderShortcutDirectly";

// Whether Velloq registers Shift+Ctrl+L itself while a file manager is active.
// Absent, or stored as something other than a truth value: true.
bool handlesFinderShortcutDirectly();
void setHandlesFinderShortcutDirectly(bool handles);

inline constexpr char resumesInterruptedUploadsKey[] = "resumesInterruptedUploads";

// Whether uploads left interrupted are retried at start-up, and those interrupted by the
// network or the service retried after growing waits. Absent: false.
bool resumesInterruptedUploads();
void setResumesInterruptedUploads(bool resumes);

} // namespace Preferences
