/*
 * Builds a widget holding only a vertical layout with a text label; the main form and global
 * objects passed in are not used.
 */
#include "client/ui/search/TFrameSearch.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kovan::client {

TFrameSearch::TFrameSearch(TFormMain&, TGlobalObjects&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("TFrameSearch"), this));
}

}  // namespace kovan::client
