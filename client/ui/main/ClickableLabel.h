#pragma once
// A picture or text label that reports clicks and double-clicks, and carries an image index.

#include <QLabel>
#include <QMouseEvent>

namespace kovan::client {

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();
    void doubleClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
        QLabel::mouseReleaseEvent(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit doubleClicked();
        QLabel::mouseDoubleClickEvent(event);
    }
};

}  // namespace kovan::client
