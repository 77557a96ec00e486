#pragma once

struct ShareOptions;

// `velloq share` while the tray app runs: the app keeps the history and the clipboard, so
// this process asks it over the session bus and follows the upload on its announcements.
namespace ShareThroughApp {

// Starts the tray app, which then owns the clipboard holding the link and uploads after
// we exit. It is started here rather than by bus activation so that it runs with this
// command's environment (VELLOQ_SERVER, the data folders), not the bus's. False when it
// did not take its bus name in time.
bool startApp();

// Shares, retries, cancels or deletes as `options` say; gives the exit status.
int run(const ShareOptions& options);

// A file manager's action: the bus starts the app when needed, and the app shows any
// refusal itself. Without a terminal the answer also goes to the desktop.
int fromFileManager(const ShareOptions& options);

// A desktop's own shortcut runs us while the file manager is active: the app reads the
// selection as its own Shift+Ctrl+L does and shows any failure itself.
int fromSelection();

} // namespace ShareThroughApp
