// What KDE's file managers and kmimetypefinder say a file's type is: Qt's MIME database, which
// reads the same shared-mime-info database (XDG_DATA_HOME, XDG_DATA_DIRS) by the same rules.
// For the install tests on machines without KDE's command-line tools.
#include <QCoreApplication>
#include <QMimeDatabase>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: veskal-mime-of FILE\n", stderr);
        return 2;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromLocal8Bit(argv[1]));
    std::printf("%s\n", type.name().toUtf8().constData());
    return 0;
}
