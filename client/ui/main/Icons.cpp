#include "client/ui/main/Icons.h"

#include <QFile>

// Resources of a static library are registered once, before first use (outside any namespace).
static void ensureResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(kovan);
        return true;
    }();
    (void)done;
}

namespace kovan::client {

QIcon icon(const QString& name) {
    ensureResources();
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(name));
}

QPixmap liveImage(int index) {
    static const char* const kNames[] = {"incoming", "outgoing", "microphone", "listen-on",
                                         "listen-off", "marked", "not-marked", "answering-machine"};
    if (index < 0 || index >= static_cast<int>(std::size(kNames))) return {};
    return icon(QString::fromLatin1(kNames[index])).pixmap(24, 24);
}

}  // namespace kovan::client
