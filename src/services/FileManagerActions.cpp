/*
 * Generates the per-user action files of several file managers and keeps them current. install()
 * walks targets(), passes over foreign files, drops copies that a package already provides and
 * writes the rest, then merges one action into Thunar's shared XML file. Each action runs the same
 * command, quoted for its format: shellWord for scripts, execWord for Exec keys, with xmlText on
 * top for Thunar. The marker written into each target file is what isOurs looks for on the next
 * run.
 */
#include "FileManagerActions.h"

#include "services/InstalledCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <algorithm>

namespace FileManagerActions {

namespace {

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// Within single quotes the shell takes everything literally except a single quote, which is
// written by closing the quotes, adding an escaped one and reopening them: it's becomes 'it'\''s'.
QString shellWord(const QString& word)
{
    QString escaped = word;
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString xmlText(const QString& text)
{
    return text.toHtmlEscaped();
}

// Nautilus passes names relative to its folder as arguments; the absolute paths come
// newline-separated in its variable (Caja sets both its own and Nautilus's).
QByteArray script(const QString& executable)
{
    // $paths is left unquoted so that it splits into arguments. Setting IFS to a line break keeps
    // a name with spaces whole, and set -f keeps a * in a name from being expanded; both must come
    // before the split. The values go in through one arg() call, so a % in the executable's path
    // is not taken for a placeholder.
    return QStringLiteral("#!/bin/sh\n"
                          "# %1=true: Velloq rewrites this file when it starts.\n"
                          "paths=${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS:-$CAJA_SCRIPT_SELECTED_FILE_PATHS}\n"
                          "set -f\n"
                          "IFS='\n'\n"
                          "# shellcheck disable=SC2086\n"
                          "set -- $paths\n"
                          "exec %2 share --file-manager -- \"$@\"\n")
        .arg(QLatin1String(marker), shellWord(executable))
        .toUtf8();
}

// The field stays outside execWord, which would double its % and turn the field code into literal
// text.
QString command(const QString& executable, const QString& field)
{
    return execWord(executable) + QStringLiteral(" share --file-manager ") + field;
}

QByteArray nemoAction(const QString& executable)
{
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Comment=Share the file by link and copy the link\n"
                          "Exec=%2\n"
                          "Icon-Name=velloq\n"
                          "Selection=s\n"
                          "Extensions=nodirs;\n"
                          "%3=true\n")
        .arg(QLatin1String(label), command(executable, QStringLiteral("%F")), QLatin1String(marker))
        .toUtf8();
}

// The name in Actions must match the one in the Desktop Action group's title, since that is how
// the entry is found. The marker goes in the first group, and arg() fills the placeholders by
// number, not by position.
QByteArray dolphinMenu(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "MimeType=application/octet-stream;\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "X-KDE-RequiredNumberOfUrls=1\n"
                          "X-KDE-Priority=TopLevel\n"
                          "Actions=copyShareLink;\n"
                          "%3=true\n"
                          "\n"
                          "[Desktop Action copyShareLink]\n"
                          "Name=%1\n"
                          "Icon=velloq\n"
                          "Exec=%2\n")
        .arg(QLatin1String(label), command(executable, QStringLiteral("%f")), QLatin1String(marker))
        .toUtf8();
}

// Profiles names the X-Action-Profile group below it. The doubled equals sign is deliberate
// syntax: the key SelectionCount has the value =1, exactly one item.
QByteArray fileManagerAction(const QString& executable)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Action\n"
                          "Name=%1\n"
                          "Icon=velloq\n"
                          "Profiles=file;\n"
                          "%3=true\n"
                          "\n"
                          "[X-Action-Profile file]\n"
                          "MimeTypes=all/allfiles;\n"
                          "SelectionCount==1\n"
                          "Exec=%2\n")
        .arg(QLatin1String(label), command(executable, QStringLiteral("%f")), QLatin1String(marker))
        .toUtf8();
}

// Runs from the opening tag to the closing tag with no line break around it, the same span that
// mergeThunar cuts out. Replacing an up-to-date action therefore gives identical text, and write()
// leaves the file untouched.
QString thunarAction(const QString& executable)
{
    return QStringLiteral("<action>\n"
                          "\t<icon>velloq</icon>\n"
                          "\t<name>%1</name>\n"
                          "\t<submenu></submenu>\n"
                          "\t<unique-id>%2</unique-id>\n"
                          "\t<command>%3</command>\n"
                          "\t<description>Share the file by link and copy the link</description>\n"
                          "\t<range>1</range>\n"
                          "\t<patterns>*</patterns>\n"
                          "\t<audio-files/>\n"
                          "\t<image-files/>\n"
                          "\t<other-files/>\n"
                          "\t<text-files/>\n"
                          "\t<video-files/>\n"
                          "</action>")
        .arg(QLatin1String(label), QLatin1String(thunarId),
             xmlText(command(executable, QStringLiteral("%f"))));
}

// Ours when missing, or when it carries our marker.
bool isOurs(const QString& path, bool* exists)
{
    QFile file(path);
    *exists = file.exists();
    if (!*exists)
        return true;
    // A file that exists but cannot be read counts as foreign, so it is not overwritten.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().contains(QByteArray(marker) + "=true");
}

// The owner, group and other bits of Qt's flags. The separate User bits, which QFile reports for
// the current user, are left out because modeFor() does not set them and the comparison in write()
// would fail.
constexpr QFileDevice::Permissions modeBits = QFileDevice::Permissions(0x7077);

QFileDevice::Permissions modeFor(bool executable)
{
    // Gives 0644, or 0755 with the execute bits added.
    QFileDevice::Permissions mode =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (executable)
        mode |= QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    return mode;
}

// Writes when the contents or the mode differ (no mode: the file keeps its own); an
// error sentence, or nothing.
QString write(const QString& path, const QByteArray& contents, std::optional<QFileDevice::Permissions> mode)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == contents &&
        (!mode || (existing.permissions() & modeBits) == *mode))
        return {};
    existing.close();

    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Cannot create %1.").arg(QFileInfo(path).absolutePath());
    // QSaveFile writes a temporary file and renames it on commit, so a failure leaves the old
    // contents in place. It also takes over an existing file's permissions, which is how a call
    // without a mode keeps them.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    // When this fails the new contents are already in place; the mode still differs, so the next
    // run tries again.
    if (mode && !QFile::setPermissions(path, *mode))
        return QStringLiteral("Cannot set the permissions of %1.").arg(path);
    return {};
}

// Letters, digits and / . _ + - only: nothing that needs quoting. Checked by hand, not
// with a regular expression, which would load and compile one at every start.
bool isPlain(const QString& word)
{
    // The empty word is ruled out explicitly, since all_of is true for it; execWord then writes it
    // as a pair of quotes instead of nothing.
    return !word.isEmpty() && std::all_of(word.cbegin(), word.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               QStringView(u"/._+-").contains(c);
    });
}

} // namespace

QString execWord(const QString& word)
{
    QString result;
    if (isPlain(word)) {
        result = word;
    } else {
        // These four characters need a backslash inside double quotes, and the key-file step below
        // doubles each backslash. So $5 ends as "\\$5", and a single backslash in the word ends as
        // four.
        QString escaped;
        for (const QChar c : word) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                escaped += QLatin1Char('\\');
            escaped += c;
        }
        result = QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    // The key-file layer reads backslashes as escapes and % as a field code.
    result.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    result.replace(QLatin1Char('%'), QLatin1String("%%"));
    return result;
}

QList<Target> targets(const QString& executable)
{
    // The two scripts are named after the label because their file name is the menu text. They
    // have no installedName, so install() does not look for a packaged copy of them.
    return {
        {dataHome() + QStringLiteral("/nautilus/scripts/") + QLatin1String(label), script(executable), true},
        {configHome() + QStringLiteral("/caja/scripts/") + QLatin1String(label), script(executable), true},
        {dataHome() + QStringLiteral("/nemo/actions/velloq-share.nemo_action"), nemoAction(executable), false,
         QStringLiteral("nemo/actions/velloq-share.nemo_action")},
        // Plasma 6 lists only executable user service menus.
        {dataHome() + QStringLiteral("/kio/servicemenus/velloq-share.desktop"), dolphinMenu(executable), true,
         QStringLiteral("kio/servicemenus/velloq-share.desktop")},
        {dataHome() + QStringLiteral("/file-manager/actions/velloq-share.desktop"),
         fileManagerAction(executable), false, QStringLiteral("file-manager/actions/velloq-share.desktop")},
    };
}

QString thunarPath()
{
    return configHome() + QStringLiteral("/Thunar/uca.xml");
}

std::optional<QByteArray> mergeThunar(const QByteArray& existing, const QString& executable)
{
    const QString action = thunarAction(executable);
    if (existing.trimmed().isEmpty()) {
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n%1\n</actions>\n")
            .arg(action)
            .toUtf8();
    }

    // The reader is given this string and not the bytes, so its characterOffset() values index
    // directly into the text being edited.
    const QString text = QString::fromUtf8(existing);
    QXmlStreamReader reader(text);
    qsizetype actionStart = -1;
    qsizetype ourStart = -1;
    qsizetype ourEnd = -1;
    qsizetype closing = -1;
    // Counts the open elements: 1 is the root, 2 an action, 3 a field of an action. The offsets
    // above stay -1 until their place is found.
    int depth = 0;
    bool rootSeen = false;
    QString uniqueId;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (depth == 1) {
                if (reader.name() != QLatin1String("actions"))
                    return std::nullopt;
                rootSeen = true;
            } else if (depth == 2 && reader.name() == QLatin1String("action")) {
                // The offset is just past the tag, so searching backwards finds this action's
                // start first and not the root, whose name begins the same way.
                actionStart = text.lastIndexOf(QLatin1String("<action"), reader.characterOffset() - 1);
                uniqueId.clear();
            } else if (depth == 3 && reader.name() == QLatin1String("unique-id")) {
                // readElementText() also consumes the closing tag, so the loop gets no end element
                // for it and the depth is lowered here.
                uniqueId = reader.readElementText().trimmed();
                --depth;
            }
        } else if (reader.isEndElement()) {
            // The id was cleared when this action began, so an action without one cannot match
            // through its predecessor's. Only the first match is recorded; a duplicate stays as it
            // is.
            if (depth == 2 && reader.name() == QLatin1String("action") &&
                uniqueId == QLatin1String(thunarId) && ourStart < 0) {
                ourStart = actionStart;
                ourEnd = reader.characterOffset();
            } else if (depth == 1) {
                // A root written as a single empty tag also reports an end element, but the search
                // finds nothing and closing stays -1, which selects the branch for an empty root
                // below.
                closing = text.lastIndexOf(QLatin1String("</actions"), reader.characterOffset() - 1);
            }
            --depth;
        }
    }
    // The loop also ends on a parse error, so offsets from a half-read file are dropped here
    // before any edit.
    if (reader.hasError() || !rootSeen)
        return std::nullopt;

    QString merged = text;
    if (closing < 0) {
        // An empty root written as <actions/>.
        static const QRegularExpression empty(QStringLiteral("<actions\\s*/>"));
        const QRegularExpressionMatch match = empty.match(text);
        if (!match.hasMatch())
            return std::nullopt;
        merged.replace(match.capturedStart(), match.capturedLength(),
                       QStringLiteral("<actions>\n%1\n</actions>").arg(action));
        return merged.toUtf8();
    }
    // Replacing keeps the action's position in the user's list; a new one goes last, just before
    // the root's closing tag.
    if (ourStart >= 0)
        merged.replace(ourStart, ourEnd - ourStart, action);
    else
        merged.insert(closing, action + QLatin1Char('\n'));
    return merged.toUtf8();
}

QStringList install(const QString& executable)
{
    QStringList problems;
    for (const Target& target : targets(executable)) {
        bool exists = false;
        if (!isOurs(target.path, &exists)) {
            problems.append(QStringLiteral("%1 is not Velloq’s; left as it is.").arg(target.path));
            continue;
        }
        if (!target.installedName.isEmpty() &&
            InstalledCopy::matches(target.installedName, target.contents)) {
            // An existing file that got past isOurs carries the marker, so a user's own file is
            // not removed here.
            if (exists && !QFile::remove(target.path))
                problems.append(QStringLiteral("Cannot remove %1.").arg(target.path));
            continue;
        }
        const QString error = write(target.path, target.contents, modeFor(target.executable));
        if (!error.isEmpty())
            problems.append(error);
    }

    // Thunar falls back to the system's action file only while the user has none: start
    // from it, so that the user keeps the default actions.
    const QString uca = thunarPath();
    QString source = uca;
    if (!QFile::exists(source)) {
        // Stays empty when no system file exists either; mergeThunar then starts a new file.
        // Otherwise the system's contents are read, but the result is written to the user's path.
        source =
            QStandardPaths::locate(QStandardPaths::GenericConfigLocation, QStringLiteral("Thunar/uca.xml"));
    }
    QByteArray existing;
    if (!source.isEmpty()) {
        QFile file(source);
        if (file.exists() && !file.open(QIODevice::ReadOnly)) {
            problems.append(QStringLiteral("Cannot read %1: %2").arg(source, file.errorString()));
            // Going on with empty contents would make mergeThunar produce a new file and lose the
            // user's other actions.
            return problems;
        }
        existing = file.readAll();
    }
    const std::optional<QByteArray> merged = mergeThunar(existing, executable);
    if (!merged) {
        problems.append(QStringLiteral("%1 is not a Thunar action file; left as it is.").arg(source));
        return problems;
    }
    // A shared file: it keeps the mode its owner gave it.
    const QString error = write(uca, *merged, std::nullopt);
    if (!error.isEmpty())
        problems.append(error);
    return problems;
}

} // namespace FileManagerActions
