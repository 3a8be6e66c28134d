#include "client/ui/settings/TFrameSettings.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kovan::client {

TFrameSettings::TFrameSettings(TFormMain&, TGlobalObjects&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("TFrameSettings"), this));
}

}  // namespace kovan::client
