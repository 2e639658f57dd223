// The other side of the desktop for the window tests: a window that takes drops, and a
// watcher of the clipboard. Each drop and each new clipboard content is published in the
// record folder as one file (drop.N, clipboard.N: the text/uri-list bytes, else the text),
// made whole and then renamed, so the test never reads half of one.
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <cstdio>

namespace {

QString gFolder;

void Publish(const QString& kind, const QMimeData* data) {
    static int count = 0;
    const QByteArray bytes =
        data->hasFormat("text/uri-list") ? data->data("text/uri-list") : data->text().toUtf8();
    const QString name = gFolder + "/" + kind + "." + QString::number(++count);
    QFile file(name + ".part");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "desktop peer: cannot write %s\n", qPrintable(file.fileName()));
        return;
    }
    file.close();
    QFile::rename(name + ".part", name);
}

class DropTarget : public QLabel {
public:
    DropTarget() : QLabel("Drop files here") {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        setWindowTitle("Veskal drop target");
        resize(300, 200);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->mimeData()->hasFormat("text/uri-list")) {
            event->acceptProposedAction();
        }
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        Publish("drop", event->mimeData());
        event->acceptProposedAction();
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: veskal-desktop-peer RECORD-FOLDER\n");
        return 2;
    }
    gFolder = QString::fromLocal8Bit(argv[1]);
    DropTarget target;
    target.show();
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [] {
        if (const QMimeData* data = QApplication::clipboard()->mimeData(); data != nullptr) {
            Publish("clipboard", data);
        }
    });
    return QApplication::exec();
}
