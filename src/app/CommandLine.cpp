#include "app/CommandLine.h"

#include "app/CommandParser.h"
#include "app/CommandSupport.h"
#include "core/BuildInfo.h"
#include "services/Preferences.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

std::vector<CommandLine::Command>& commands()
{
    static std::vector<CommandLine::Command> registered;
    return registered;
}

} // namespace

CommandLine::Registration::Registration(Command command)
{
    add(std::move(command));
}

void CommandLine::add(Command command)
{
    commands().push_back(std::move(command));
}

QString CommandLine::usage()
{
    std::vector<Command> sorted = commands();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    QString text = QStringLiteral("Usage:\n  velloq                 start Velloq in the system tray\n");
    for (const Command& command : sorted)
        text += QStringLiteral("  velloq %1\n").arg(command.synopsis);
    text += QStringLiteral("  velloq --help | --version\n  velloq help COMMAND    a command's options (also: "
                           "velloq COMMAND --help)\n");
    return text;
}

int CommandLine::run(int& argc, char** argv)
{
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString second = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        // `velloq help share` is `velloq share --help`.
        if (first == QLatin1String("help") && argc == 3 && find(second))
            return runCommand(*find(second), argc, argv, {QStringLiteral("--help")});
        if (argc > 2)
            return topLevelError(QStringLiteral("%1 takes no arguments.").arg(first));
        CommandSupport::write(stdout, usage());
        return 0;
    }
    if (first == QLatin1String("--version")) {
        if (argc > 2)
            return topLevelError(QStringLiteral("--version takes no arguments."));
        CommandSupport::write(stdout, QStringLiteral("velloq %1\n").arg(QLatin1String(BuildInfo::version)));
        return 0;
    }
    // Options (Qt's own, or --dbus-activated) belong to the tray app.
    if (first.isEmpty() || first.startsWith(QLatin1Char('-')))
        return runApp(argc, argv);

    const Command* command = find(first);
    if (!command)
        return topLevelError(QStringLiteral("unknown command \u201c%1\u201d.").arg(first));
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Help needs no service; everything else does, and says so at once when it cannot have it.
    if (!arguments.contains(QLatin1String("--help")) && !arguments.contains(QLatin1String("-h"))) {
        if (const std::optional<QString> problem = Preferences::serverProblem())
            return CommandSupport::fail(*problem);
    }
    return runCommand(*command, argc, argv, {});
}

int CommandLine::topLevelError(const QString& problem)
{
    CommandSupport::write(
        stderr, QStringLiteral("velloq: %1\nRun \u201cvelloq --help\u201d for the commands.\n").arg(problem));
    return 2;
}

const CommandLine::Command* CommandLine::find(const QString& name)
{
    const auto found = std::find_if(commands().begin(), commands().end(),
                                    [&](const Command& command) { return command.name == name; });
    return found == commands().end() ? nullptr : &*found;
}

int CommandLine::runCommand(const Command& command, int& argc, char** argv, const QStringList& replaced)
{
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        CommandParser::quietLogs();
    std::unique_ptr<QCoreApplication> app;
    switch (command.needs) {
    case Needs::Core:
        app = std::make_unique<QCoreApplication>(argc, argv);
        break;
    case Needs::Gui:
        app = std::make_unique<QGuiApplication>(argc, argv);
        break;
    case Needs::Widgets:
        app = std::make_unique<QApplication>(argc, argv);
        break;
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Velloq"));
    QCoreApplication::setApplicationName(QStringLiteral("Velloq"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildInfo::version));
    const QStringList arguments = replaced.isEmpty() ? QCoreApplication::arguments().mid(2) : replaced;
    return command.run(arguments);
}
