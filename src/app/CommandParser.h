#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

// One subcommand's command line: its own options through QCommandLineParser, plus the
// --help and --verbose every subcommand has. Usage errors name what is wrong and
// where help is, then exit 2; they never reprint the whole help.
class CommandParser
{
public:
    // `synopsis` is the usage line without "velloq"; `description` follows it in --help.
    CommandParser(QString synopsis, QString description = {});

    // Adds an option of this subcommand.
    CommandParser& option(const QCommandLineOption& option);

    // Parses the arguments after the subcommand's name. Gives the exit status when the
    // command ends here: 0 after --help (printed on stdout), 2 after a usage error.
    // --verbose lets the log categories through; they are off otherwise, unless
    // QT_LOGGING_RULES says what to show.
    std::optional<int> parse(const QStringList& arguments);

    bool isSet(const QString& name) const { return m_parser.isSet(name); }
    QString value(const QString& name) const { return m_parser.value(name); }
    QStringList positional() const { return m_parser.positionalArguments(); }

    // Prints "velloq COMMAND: PROBLEM" and where help is; gives 2.
    int usageError(const QString& problem) const;

    QString helpText() const;

    // The log categories are for the tray app; a command shows its own output only.
    static void quietLogs();

private:
    QString m_name;
    QString m_synopsis;
    QString m_description;
    QCommandLineParser m_parser;
};
