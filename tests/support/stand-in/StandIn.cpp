// A stand-in for a file manager (or any other application) in tests of the shortcut:
//   velloq-stand-in --class CLASS [--selection FILE] [--copy-delay MS] [--own-clipboard]
// Shows one window whose WM_CLASS class is CLASS and prints "window ID" once it is mapped.
// Every key press reaching it is printed as "key SEQUENCE". On Ctrl+C it copies the paths
// listed in FILE (one per line, read afresh each time) the way Thunar does, after
// MS milliseconds, and prints "copied N"; with no path listed it copies nothing, as file
// managers do. --own-clipboard puts a user's content of several types on the clipboard
// at start and again on F2 ("clipboard ready" once owned).

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QMimeData* filesAsThunarCopiesThem(const QStringList& paths)
{
    QByteArray uriList;
    QByteArray gnome = "copy";
    for (const QString& path : paths) {
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
        uriList += uri + "\r\n";
        gnome += "\n" + uri;
    }
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), uriList);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

QMimeData* usersContent()
{
    auto* data = new QMimeData;
    data->setText(QStringLiteral("draft ✓"));
    data->setHtml(QStringLiteral("<b>draft ✓</b>"));
    data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    data->setData(QStringLiteral("application/x-velloq-test"), QByteArray("\0\1\2\3", 4));
    return data;
}

void ownClipboard()
{
    QApplication::clipboard()->setMimeData(usersContent());
    say(QStringLiteral("clipboard ready"));
}

class Window : public QWidget
{
public:
    QString selectionFile;
    int copyDelayMs = 0;
    bool ownsUsersContent = false;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt ||
            event->key() == Qt::Key_Meta || event->key() == Qt::Key_CapsLock ||
            event->key() == Qt::Key_NumLock)
            return;
        say(QStringLiteral("key ") +
            QKeySequence(event->keyCombination()).toString(QKeySequence::PortableText));
        // Shift+Ctrl+C copies nothing in the real file managers.
        if (event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_C))
            copySelection();
        if (event->key() == Qt::Key_F2 && ownsUsersContent)
            ownClipboard();
    }

private:
    void copySelection()
    {
        QFile file(selectionFile);
        QStringList paths;
        if (file.open(QIODevice::ReadOnly))
            paths = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (paths.isEmpty()) {
            say(QStringLiteral("copied 0"));
            return;
        }
        QTimer::singleShot(copyDelayMs, this, [paths] {
            QApplication::clipboard()->setMimeData(filesAsThunarCopiesThem(paths));
            say(QStringLiteral("copied %1").arg(paths.size()));
        });
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption windowClass(QStringLiteral("class"), QStringLiteral("WM_CLASS class"),
                                         QStringLiteral("class"));
    const QCommandLineOption selection(QStringLiteral("selection"), QStringLiteral("file of selected paths"),
                                       QStringLiteral("file"));
    const QCommandLineOption delay(QStringLiteral("copy-delay"), QStringLiteral("delay of the copy"),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption ownClipboardOption(QStringLiteral("own-clipboard"),
                                                QStringLiteral("copy a user's content"));
    parser.addOptions({windowClass, selection, delay, ownClipboardOption});
    parser.process(app);
    // Qt names the window's class after the application.
    QApplication::setApplicationName(parser.value(windowClass));

    Window window;
    window.selectionFile = parser.value(selection);
    window.copyDelayMs = parser.value(delay).toInt();
    window.setWindowTitle(parser.value(windowClass) + QStringLiteral(" stand-in"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(parser.value(windowClass), &window));
    window.resize(320, 200);
    window.show();
    say(QStringLiteral("window %1").arg(window.winId()));

    window.ownsUsersContent = parser.isSet(ownClipboardOption);
    if (window.ownsUsersContent)
        ownClipboard();
    return app.exec();
}
