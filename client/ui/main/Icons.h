#pragma once
// The client's own pictures (SVG, in the resource file client/resources/kovan.qrc), by name.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kovan::client {

QIcon icon(const QString& name);
// A picture of the live view's 24x24 image list (index as TFormClientUser::Image).
QPixmap liveImage(int index);

}  // namespace kovan::client
