/*
 * Installs the "Copy Share Link" entry for several file managers into a temporary home and checks
 * what lands there. init() gives each test an empty home and points the XDG variables at it, so
 * tests install, then read the files back through data() and config(). Key files are checked by
 * splitting their Exec line as a launcher would, and the Nautilus and Caja scripts by running them
 * against a small shell program. Thunar keeps all custom actions in one XML file, so its tests are
 * about merging an entry without losing the others.
 */
#include "services/FileManagerActions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Every file manager's action file, written into private XDG folders.
class FileManagerActionsTest : public QObject
{
    Q_OBJECT
private:
    // One folder serves the whole run; init() empties it before each test and each data row, so no
    // test can build on files from another.
    QTemporaryDir home;
    // The space in the path is there to test quoting. No test creates this program, as the entries
    // only have to name it.
    const QString executable = QStringLiteral("/opt/Velloq Builds/velloq");

    QString data(const QString& path) const { return home.path() + QStringLiteral("/data/") + path; }
    QString config(const QString& path) const { return home.path() + QStringLiteral("/config/") + path; }

    // A missing file reads as empty, so a check for expected text also notices that the file was
    // not written.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void write(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

    // What a desktop's launcher runs for the Exec key of a key file: the value unescaped
    // by the key-file layer, then split like the desktop entry format asks.
    static QStringList execArguments(const QString& path, const QString& group)
    {
        const QString text = QString::fromUtf8(read(path));
        // The first Exec line after the group's header is the one used. A missing group or key
        // returns an empty list, which matches none of the expected commands.
        const qsizetype start = text.indexOf(QStringLiteral("[%1]").arg(group));
        const qsizetype line = text.indexOf(QStringLiteral("\nExec="), start);
        if (start < 0 || line < 0)
            return {};
        // The 6 is the length of the newline plus "Exec=", so the value starts at line + 6 and
        // runs up to the next newline.
        QString value = text.mid(line + 6, text.indexOf(QLatin1Char('\n'), line + 1) - line - 6);
        // The key-file layer writes one backslash as two. This has to be undone before the split
        // below, which gives backslashes a second meaning inside quotes.
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        QStringList words;
        QString word;
        bool quoted = false;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const QChar c = value.at(i);
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the quoted part. Outside quotes it is an ordinary character.
            if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
                word += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = !quoted;
            } else if (c == QLatin1Char(' ') && !quoted) {
                // Each unquoted space ends a word, so a doubled space would give an empty word and
                // show up in the comparison. For "/opt/Velloq Builds/velloq" in quotes, the inner
                // space stays in the word.
                words.append(word);
                word.clear();
            } else {
                word += c;
            }
        }
        // The last word has no space after it and is added here.
        words.append(word);
        return words;
    }

private slots:
    void init()
    {
        // Removes what the previous test wrote, the folder included, so it has to be created again
        // right after.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
        // The two search paths for system files point into the home as well. They stay empty
        // unless a test writes there, so files installed on the machine cannot change a result.
        qputenv("XDG_CONFIG_DIRS", (home.path() + QStringLiteral("/etc-xdg")).toUtf8());
        qputenv("XDG_DATA_DIRS", (home.path() + QStringLiteral("/system")).toUtf8());
    }

    // The package's own copies (integration/file-manager), installed for /usr/bin/velloq:
    // the app writes no per-user copy of its own program's entries, removes one it wrote
    // before, and still writes them for a program elsewhere.
    void installedCopiesTakePrecedence_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("perUser");
        QTest::newRow("installed program") << QStringLiteral("/usr/bin/velloq") << false;
        QTest::newRow("a build elsewhere") << executable << true;
    }

    void installedCopiesTakePrecedence()
    {
        QFETCH(QString, program);
        QFETCH(bool, perUser);
        // Pairs each template in the source tree with the place, below a system data folder, where
        // a package puts it.
        const QList<QPair<QString, QString>> packaged = {
            {"velloq-share.nemo_action.in", "nemo/actions/velloq-share.nemo_action"},
            {"kio-velloq-share.desktop.in", "kio/servicemenus/velloq-share.desktop"},
            {"velloq-share.desktop.in", "file-manager/actions/velloq-share.desktop"},
        };
        for (const auto& [source, installed] : packaged) {
            const QString path = QFINDTESTDATA("../../integration/file-manager/" + source);
            QVERIFY2(!path.isEmpty(), qPrintable(source));
            // Filling in the placeholder gives the files a package would install for
            // /usr/bin/velloq. They go to the folder that XDG_DATA_DIRS names, so install() can
            // find them.
            write(home.path() + "/system/" + installed,
                  read(path).replace("@VELLOQ_EXEC@", "/usr/bin/velloq"));
        }
        // Left by an earlier run of a build that is gone now.
        QCOMPARE(FileManagerActions::install(QStringLiteral("/tmp/old/velloq")), QStringList());

        QCOMPARE(FileManagerActions::install(program), QStringList());
        for (const auto& target : FileManagerActions::targets(program)) {
            // Targets without an installed name, which no package provides, are expected in the
            // user's folder for either program.
            const bool packagedToo = !target.installedName.isEmpty();
            // For /usr/bin/velloq the packaged targets must be gone, though the earlier install
            // had written them; for a build elsewhere all targets must exist.
            QCOMPARE(QFile::exists(target.path), perUser || !packagedToo);
            // What exists must match the current program, so an entry still naming the old one
            // would be noticed here.
            if (QFile::exists(target.path))
                QCOMPARE(read(target.path), target.contents);
        }
    }

    void installsEveryFileManagersEntry()
    {
        QCOMPARE(FileManagerActions::install(executable), QStringList());

        // Key files: launchers split Exec into the binary and our arguments.
        struct KeyFile
        {
            QString path;
            QString group;
            QString field;
            bool executable;
        };
        // The field code tells the launcher what to fill in: %f stands for one file and %F for a
        // list. The KIO menu is the one entry expected to be executable, which KDE asks of such
        // desktop files in a user's folder.
        const QList<KeyFile> files = {
            {data("nemo/actions/velloq-share.nemo_action"), "Nemo Action", "%F", false},
            {data("kio/servicemenus/velloq-share.desktop"), "Desktop Action copyShareLink", "%f", true},
            {data("file-manager/actions/velloq-share.desktop"), "X-Action-Profile file", "%f", false},
        };
        for (const KeyFile& file : files) {
            QVERIFY2(QFile::exists(file.path), qPrintable(file.path));
            // The program path contains a space and must still arrive as one argument, followed by
            // exactly these three.
            QCOMPARE(execArguments(file.path, file.group),
                     QStringList({executable, "share", "--file-manager", file.field}));
            // Here file.executable is the expected permission, while the plain name executable
            // above is the program's path.
            QCOMPARE(QFileInfo(file.path).isExecutable(), file.executable);
            QVERIFY(read(file.path).contains("Name=Copy Share Link\n"));
        }
        // Each file manager has its own key for offering the entry on a single selected item:
        // Selection, X-KDE-RequiredNumberOfUrls, SelectionCount, and the range in Thunar's file.
        QVERIFY(read(files[0].path).contains("Selection=s\n"));
        QVERIFY(read(files[1].path).contains("X-KDE-RequiredNumberOfUrls=1\n"));
        QVERIFY(read(files[2].path).contains("SelectionCount==1\n"));
        QVERIFY(read(files[2].path).contains("MimeTypes=all/allfiles;\n"));

        // Thunar's command is a shell-like line inside XML, so the quotes around the path appear
        // as &quot; in the file.
        const QByteArray thunar = read(config("Thunar/uca.xml"));
        QVERIFY(thunar.contains("<unique-id>velloq-copy-share-link</unique-id>"));
        QVERIFY(thunar.contains(
            "<command>&quot;/opt/Velloq Builds/velloq&quot; share --file-manager %f</command>"));
        QVERIFY(thunar.contains("<range>1</range>"));
    }

    // The scripts get the selection from the file manager's variable, not the arguments.
    void scriptsPassTheSelectedPaths_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QStringList>("received");
        const QString nautilus = QStringLiteral("nautilus/scripts/Copy Share Link");
        const QString caja = QStringLiteral("caja/scripts/Copy Share Link");
        // The space, the ü and the star have to reach the program as one unchanged argument,
        // without the shell splitting the name or expanding it.
        QTest::newRow("nautilus one") << nautilus << "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                      << "/home/u/a b ü*.txt\n"
                                      << QStringList{"/home/u/a b ü*.txt"};
        // The variable holds one path per line, and each line becomes an argument of its own.
        QTest::newRow("nautilus two") << nautilus << "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                      << "/a\n/b\n"
                                      << QStringList{"/a", "/b"};
        // With nothing selected the program still runs, with the fixed arguments and no path.
        QTest::newRow("nautilus none") << nautilus << "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"
                                       << "" << QStringList{};
        // Quotes and a dollar sign in a name are plain characters; $HOME must not be replaced by
        // its value.
        QTest::newRow("caja") << caja << "CAJA_SCRIPT_SELECTED_FILE_PATHS"
                              << "/x/'quoted' $HOME\n"
                              << QStringList{"/x/'quoted' $HOME"};
    }

    void scriptsPassTheSelectedPaths()
    {
        QFETCH(QString, script);
        QFETCH(QString, variable);
        QFETCH(QString, selection);
        QFETCH(QStringList, received);

        // A stand-in binary that prints its arguments one per line.
        const QString binary = home.path() + QStringLiteral("/bin dir/velloq's");
        write(binary, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
        QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(FileManagerActions::install(binary), QStringList());

        // Caja looks for its scripts below the config folder, Nautilus below the data folder.
        const QString path = script.startsWith(QLatin1String("caja")) ? config(script) : data(script);
        QVERIFY(QFileInfo(path).isExecutable());
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables are cleared first, so a value inherited from the session running the
        // tests cannot stand in for the one under test.
        env.remove(QStringLiteral("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"));
        env.remove(QStringLiteral("CAJA_SCRIPT_SELECTED_FILE_PATHS"));
        env.insert(variable, selection);
        run.setProcessEnvironment(env);
        // The argument is a decoy: file managers pass names this way too, and the output below
        // must not contain it.
        run.start(path, {QStringLiteral("relative name.txt")});
        QVERIFY(run.waitForFinished());
        QCOMPARE(run.exitCode(), 0);
        // The "--" ends the options, so a selected name that begins with a dash is still taken as
        // a path.
        const QStringList expected = QStringList{"share", "--file-manager", "--"} + received;
        QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts), expected);
    }

    void secondInstallChangesNothing()
    {
        QCOMPARE(FileManagerActions::install(executable), QStringList());
        // Files are replaced atomically, so a rewrite would give a new inode.
        const auto inode = [](const QString& path) {
            // A file that cannot be examined counts as inode 0, which the comparison below
            // rejects, so a file missing both times does not pass as unchanged.
            struct stat info = {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : ino_t(0);
        };
        // Thunar's file is shared with other actions and is not among targets(), so its path is
        // added by hand.
        QStringList paths = {FileManagerActions::thunarPath()};
        for (const auto& target : FileManagerActions::targets(executable))
            paths.append(target.path);
        QList<ino_t> before;
        for (const QString& path : paths)
            before.append(inode(path));
        const QByteArray thunar = read(FileManagerActions::thunarPath());

        QCOMPARE(FileManagerActions::install(executable), QStringList());
        for (qsizetype i = 0; i < paths.size(); ++i)
            QVERIFY2(inode(paths[i]) == before[i] && before[i] != 0, qPrintable(paths[i]));
        QCOMPARE(read(FileManagerActions::thunarPath()), thunar);

        // A moved binary refreshes the entries.
        QCOMPARE(FileManagerActions::install(QStringLiteral("/usr/bin/velloq")), QStringList());
        // A path without special characters is written without quotes. The per-user entry exists
        // for this program too, because this test puts no packaged copy in the system folder.
        QVERIFY(read(data("nemo/actions/velloq-share.nemo_action")).contains("Exec=/usr/bin/velloq share"));
        // The entry for the old path was replaced, not joined by a second one. With no system
        // actions in this home, it is the only action in the file.
        QCOMPARE(read(FileManagerActions::thunarPath()).count("<action>"), 1);
    }

    void leavesAnotherOwnersFileAlone()
    {
        const QString script = data("nautilus/scripts/Copy Share Link");
        write(script, "#!/bin/sh\necho the user's own script\n");
        const QStringList problems = FileManagerActions::install(executable);
        // The file that was already there is reported and kept, and the last check shows that the
        // Nemo entry was still installed.
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(script), qPrintable(problems.first()));
        QCOMPARE(read(script), QByteArray("#!/bin/sh\necho the user's own script\n"));
        QVERIFY(QFile::exists(data("nemo/actions/velloq-share.nemo_action")));
    }

    void thunarMergeKeepsOtherActions_data()
    {
        QTest::addColumn<QByteArray>("existing");
        // Holds an escaped ampersand, empty elements and tabs, which a parser that writes the
        // document out again could change. The test wants these bytes back exactly.
        const QByteArray other =
            "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
            "\t<unique-id>1234-1</unique-id>\n\t<command>exo-open --working-directory %f "
            "--launch TerminalEmulator</command>\n\t<description>Example &amp; more</description>"
            "\n\t<patterns>*</patterns>\n\t<startup-notify/>\n\t<directories/>\n</action>\n";
        QTest::newRow("others only") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" +
                                                   other + "</actions>\n");
        // The old entry sits between two others and the file has no newline at the end; the merge
        // must replace the entry and keep its neighbours.
        QTest::newRow("ours outdated in the middle")
            << QByteArray("<?xml version=\"1.0\"?>\n<actions>\n" + other +
                          "<action><name>Old</name><unique-id>velloq-copy-share-link</unique-id>"
                          "<command>/old/velloq share %f</command></action>\n" +
                          other + "</actions>");
        // The root element closes itself, so there is no closing tag before which an action could
        // be inserted. The loop over existing actions finds nothing in this row.
        QTest::newRow("empty root") << QByteArray("<actions/>");
    }

    void thunarMergeKeepsOtherActions()
    {
        QFETCH(QByteArray, existing);
        const std::optional<QByteArray> merged = FileManagerActions::mergeThunar(existing, executable);
        QVERIFY(merged);
        // One entry in each row, whether the file had none before or an outdated one.
        QCOMPARE(merged->count("<unique-id>velloq-copy-share-link</unique-id>"), 1);
        QVERIFY(!merged->contains("/old/velloq"));
        // Every other action is still there, byte for byte.
        qsizetype at = 0;
        while ((at = existing.indexOf("<action>", at)) >= 0) {
            // The 9 is the length of "</action>", so the slice includes the closing tag. The
            // search text "<action>" does not match the root element "<actions>".
            const qsizetype end = existing.indexOf("</action>", at) + 9;
            const QByteArray action = existing.mid(at, end - at);
            // Our own old entry is skipped, as it is the one action meant to change.
            if (!action.contains("velloq-copy-share-link"))
                QVERIFY2(merged->contains(action), action.constData());
            at = end;
        }
        // Merging again is stable.
        QCOMPARE(FileManagerActions::mergeThunar(*merged, executable), merged);
    }

    void thunarStartsFromTheSystemActions()
    {
        // Thunar reads the system file only while the user has none; ours must not hide it.
        write(home.path() + QStringLiteral("/etc-xdg/Thunar/uca.xml"),
              "<actions><action><name>System</name><unique-id>sys-1</unique-id><command>x %f</command>"
              "</action></actions>\n");
        // The home holds no Thunar file of the user's yet, so the merge has to start from the
        // system file written above.
        QCOMPARE(FileManagerActions::install(executable), QStringList());
        const QByteArray user = read(config("Thunar/uca.xml"));
        QVERIFY(user.contains("<unique-id>sys-1</unique-id>"));
        QVERIFY(user.contains("<unique-id>velloq-copy-share-link</unique-id>"));
    }

    void thunarFileThatIsNotXmlIsLeftAlone()
    {
        write(config("Thunar/uca.xml"), "not <xml");
        // An empty optional says that the input cannot be merged, which differs from a merge that
        // yields some bytes.
        QCOMPARE(FileManagerActions::mergeThunar("not <xml", executable), std::nullopt);
        const QStringList problems = FileManagerActions::install(executable);
        // The Thunar file is the one problem reported; the other entries install as usual. The
        // check below shows that the unreadable file was not overwritten.
        QCOMPARE(problems.size(), 1);
        QCOMPARE(read(config("Thunar/uca.xml")), QByteArray("not <xml"));
    }
};

// These tests need files and processes but no windows, so they run without a display.
QTEST_GUILESS_MAIN(FileManagerActionsTest)
#include "FileManagerActionsTest.moc"
