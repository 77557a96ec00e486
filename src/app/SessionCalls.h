#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

// What the app does for each call on its session-bus object (SessionService), one method
// a call. Main thread only. A refusal throws Error with the sentence for the user; in a
// task it comes through co_await.
class SessionCalls
{
public:
    virtual ~SessionCalls() = default;

    // Another launch of the app, or a click on the running one.
    virtual void reopen() = 0;
    // A file manager's action. Empty when the files were taken, otherwise the reason,
    // which the app has shown too.
    virtual QString shareFiles(const QStringList& paths) = 0;
    // The new or reused record's id, once its link is on the clipboard.
    virtual QCoro::Task<QString> share(QString path) = 0;
    // The record as JSON (no token), empty when there is none.
    virtual QString transfer(const QString& id) = 0;
    virtual void retry(const QString& id) = 0;
    virtual void cancel(const QString& id) = 0;
    // Reads the active file manager's selection: empty when its file went on, otherwise
    // what the user was shown.
    virtual QCoro::Task<QString> shareSelection() = 0;
    // Ends once the service has revoked the link and the record is gone.
    virtual QCoro::Task<> deleteShare(QString id) = 0;
    // Ends once the service has taken the link's expiry, `seconds` from now (0: never).
    virtual QCoro::Task<> expire(QString id, qint64 seconds) = 0;
    // Ends once the service has taken the link's download limit, `count` (0: none).
    virtual QCoro::Task<> limitDownloads(QString id, qint64 count) = 0;
    // Opens "All Uploads" in front.
    virtual void showHistory() = 0;
};
