#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// `velloq [COMMAND] [ARGS...]`: no command runs the tray app; each subcommand registers
// itself from its own file with a static CommandLine::Registration.
class CommandLine
{
public:
    // What the command needs before it runs: an event loop only, or a GUI connection.
    enum class Needs
    {
        Core,
        Gui,
        Widgets
    };

    struct Command
    {
        QString name;
        QString synopsis; // one usage line, without the program name
        Needs needs = Needs::Core;
        // Called with the application object made; gets the arguments after the name.
        std::function<int(const QStringList& arguments)> run;
    };

    struct Registration
    {
        explicit Registration(Command command);
    };

    static void add(Command command);
    static int run(int& argc, char** argv);
    static QString usage();

    // The tray app itself; it creates its own application object.
    static int runApp(int& argc, char** argv);

    // Prints "velloq: PROBLEM" and where help is; gives 2.
    static int topLevelError(const QString& problem);

private:
    static const Command* find(const QString& name);
    // Runs `command` with the arguments after its name, or with `replaced` when given.
    static int runCommand(const Command& command, int& argc, char** argv, const QStringList& replaced);
};
