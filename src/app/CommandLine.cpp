#include "app/CommandLine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

std::vector<CommandLine::Command>& commands()
{
    static std::vector<CommandLine::Command> registered;
    return registered;
}

void print(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text), stream);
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
    text += QStringLiteral("  velloq --help | --version\n");
    return text;
}

int CommandLine::run(int& argc, char** argv)
{
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help")) {
        print(stdout, usage());
        return 0;
    }
    if (first == QLatin1String("--version")) {
        print(stdout, QStringLiteral("velloq %1\n").arg(QStringLiteral(VELLOQ_VERSION)));
        return 0;
    }
    // Options (Qt's own, or --dbus-activated) belong to the tray app.
    if (first.isEmpty() || first.startsWith(QLatin1Char('-')))
        return runApp(argc, argv);

    const auto found = std::find_if(commands().begin(), commands().end(),
                                    [&](const Command& command) { return command.name == first; });
    if (found == commands().end()) {
        print(stderr, QStringLiteral("velloq: unknown command \"%1\"\n").arg(first) + usage());
        return 2;
    }
    const Command command = *found;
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
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLOQ_VERSION));
    QStringList arguments = QCoreApplication::arguments().mid(2);
    return command.run(arguments);
}
