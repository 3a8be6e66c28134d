#include "client/ui/phonebook/TFramePB.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kovan::client {

TFramePB::TFramePB(TFormMain&, TGlobalObjects&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("TFramePB"), this));
}

}  // namespace kovan::client
