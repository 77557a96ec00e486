#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <cstdio>

class QObject;

// What every subcommand does the same way: print, fail, and reach the running app over
// the session bus. Blocking calls only; a command runs on its own event loop.
namespace CommandSupport {

// `text` on `stream` as it is, flushed: a prompt, or output that is not one line.
void write(FILE* stream, const QString& text);
// One line on `stream`, flushed.
void say(FILE* stream, const QString& line);
// "velloq: MESSAGE" on standard error; gives the exit status 1.
int fail(const QString& message);

// A desktop session to show windows and hold a clipboard in.
bool hasDisplay();

// The running app's two objects on the session bus.
enum class AppObject
{
    Session, // the app itself: shares and their history
    Account  // the exchange: sign-in, contacts, sends
};

// Whether an app owns the name on the session bus.
bool appIsRunning();
// One call to the app (started by the bus when it does not run); `timeoutMs` -1 is the
// bus's default. The reply, or the error message the bus made.
QDBusMessage callApp(AppObject object, const QString& method, const QVariantList& arguments = {},
                     int timeoutMs = -1);
// The same call's text answer (empty when it has none); throws Error with the app's
// message when it failed.
QString askApp(AppObject object, const QString& method, const QVariantList& arguments = {},
               int timeoutMs = -1);
// Calls `slot` of `receiver` on each of the app's `signal`. Connect before calling the
// app, so that nothing it announces after its answer is missed.
bool listenToApp(AppObject object, const QString& signal, QObject* receiver, const char* slot);

} // namespace CommandSupport
