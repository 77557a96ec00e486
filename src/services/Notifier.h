#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class Banner;
class NotificationCenter;
class Workspace;

// Tells the user how clipboard exchanges went: a desktop notification when a
// notification server answers, otherwise the floating notice. A click on a
// notification shows its files that still exist. Main thread only.
class Notifier : public QObject
{
    Q_OBJECT
public:
    // The collaborators must outlive the notifier.
    Notifier(NotificationCenter& center, Banner& banner, Workspace& workspace, QObject* parent = nullptr);

    // Asks whether notifications can be shown; the answer arrives later and replaces
    // the previous one.
    void start();
    // Never fails towards the caller.
    void post(const QString& title, const QString& body, const QList<QUrl>& reveal, bool failure);

    bool allowed() const { return m_allowed; }

    static constexpr char successSymbol[] = "checkmark.circle.fill";
    static constexpr char failureSymbol[] = "exclamationmark.triangle.fill";

signals:
    // Each answer to start(), whether or not it changed `allowed`.
    void answered(bool allowed);

private:
    void reveal(const QStringList& paths);

    NotificationCenter& m_center;
    Banner& m_banner;
    Workspace& m_workspace;
    bool m_allowed = false;
};
