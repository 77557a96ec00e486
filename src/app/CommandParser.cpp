/*
 * Turns one subcommand's arguments into options and positionals, or into an exit status that ends
 * the command. The caller adds its options, calls parse(), returns the status if there is one, and
 * only then reads isSet(), value() and positional(). Help goes to standard output, problems to
 * standard error.
 */
#include "app/CommandParser.h"

#include <QLoggingCategory>

#include <cstdio>

// m_name takes the synopsis's first word (“history [--json]” gives “history”) before m_synopsis
// moves the string away; the members' declaration order keeps it so.
CommandParser::CommandParser(QString synopsis, QString description)
    : m_name(synopsis.section(QLatin1Char(' '), 0, 0)), m_synopsis(std::move(synopsis)),
      m_description(std::move(description))
{
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")});
    m_parser.addOption(
        {QStringLiteral("verbose"), QStringLiteral("Show the log of the work on standard error.")});
}

CommandParser& CommandParser::option(const QCommandLineOption& option)
{
    m_parser.addOption(option);
    return *this;
}

std::optional<int> CommandParser::parse(const QStringList& arguments)
{
    // QCommandLineParser takes the first entry as the program name, so one is put in front.
    if (!m_parser.parse(QStringList{QStringLiteral("velloq")} + arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(helpText()), stdout);
        return 0;
    }
    // An empty rule set lifts the “*=false” of quietLogs().
    if (m_parser.isSet(QStringLiteral("verbose")) && !qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QString());
    return std::nullopt;
}

int CommandParser::usageError(const QString& problem) const
{
    QString sentence = problem.trimmed();
    if (!sentence.isEmpty() && !sentence.endsWith(QLatin1Char('.')))
        sentence += QLatin1Char('.');
    std::fprintf(stderr, "velloq %s: %s\nRun \u201cvelloq %s --help\u201d for its usage.\n",
                 qUtf8Printable(m_name), qUtf8Printable(sentence), qUtf8Printable(m_name));
    return 2;
}

QString CommandParser::helpText() const
{
    // Qt's own first line names the executable's full path; ours names the command.
    QString options = m_parser.helpText();
    // With no such heading, indexOf() gives -1, and -1 + 1 = 0 keeps the whole text.
    options = options.mid(options.indexOf(QLatin1String("\nOptions:")) + 1);
    QString text = QStringLiteral("Usage: velloq %1\n\n").arg(m_synopsis);
    if (!m_description.isEmpty())
        text += m_description.trimmed() + QStringLiteral("\n\n");
    return text + options;
}

void CommandParser::quietLogs()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}
