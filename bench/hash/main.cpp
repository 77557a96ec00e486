// Hashes FILE with the upload engine's own hashing and prints the digest and seconds.
#include "stores/Transfers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: velloq-hash-bench FILE\n", stderr);
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    try {
        // waitFor runs a nested event loop until the coroutine ends, so the application object
        // above must exist first. An exception thrown inside the coroutine comes out of this call
        // and reaches the catch below, which turns it into exit code 1.
        const QString digest =
            QCoro::waitFor(Transfers::hash(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]))));
        std::printf("%s %.3f\n", qPrintable(digest), double(timer.nsecsElapsed()) / 1e9);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velloq-hash-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
