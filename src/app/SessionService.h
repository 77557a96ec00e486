#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// The app's object on the session bus: one instance per session owns the name, and
// later launches and the command line reach it here.
class SessionService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.velloq.Velloq")
public:
    static constexpr char serviceName[] = "app.velloq.Velloq";
    static constexpr char objectPath[] = "/app/velloq/Velloq";

    enum class Claim
    {
        Owned,
        Taken,
        NoBus
    };

    explicit SessionService(QObject* parent = nullptr);
    ~SessionService() override;

    // Exports the object and takes the name, unless another process holds it.
    Claim claim();
    // Asks the running instance to reopen. False when nobody answered.
    static bool callReopen(QString* error = nullptr);

    std::function<void()> onReopen;
    // Empty when the files were accepted, otherwise the reason for the user.
    std::function<QString(const QStringList& paths)> onShareFiles;

public slots:
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE QString ShareFiles(const QStringList& paths);

private:
    bool owned = false;
};
