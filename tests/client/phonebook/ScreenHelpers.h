#pragma once
// Helpers of the phone-book and settings screen tests: a main window connected to the real service, the
// page frames it creates, and answering the modal dialogs and message boxes a screen opens.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <functional>
#include <memory>

#include "client/support/ServiceFixture.h"
#include "client/ui/main/TFormMain.h"

namespace kovan::client::test {

// A main window logged in to the fixture's service; null (with a failed wait) when it does not connect.
inline std::unique_ptr<TFormMain> connectedMain(const ServiceFixture& service) {
    auto main = std::make_unique<TFormMain>(service.address(), true);
    main->show();
    if (!waitUntil([&] { return main->isConnectedState(); }, 30s)) return nullptr;
    return main;
}

template <class Frame>
Frame* openPage(TFormMain& main, int page) {
    main.pageControl()->setCurrentIndex(page);
    Frame* frame = nullptr;
    waitUntil([&] { return (frame = main.page(page)->findChild<Frame*>()) != nullptr; }, 10s);
    return frame;
}

// Runs `answer` on the first modal window of class T that appears (then stops watching). Keep the object
// alive until the modal window has been answered.
class ModalAnswer {
public:
    template <class T>
    static std::unique_ptr<ModalAnswer> on(std::function<void(T*)> answer) {
        auto a = std::unique_ptr<ModalAnswer>(new ModalAnswer);
        ModalAnswer* self = a.get();
        QObject::connect(&self->m_timer, &QTimer::timeout, [self, answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                T* t = qobject_cast<T*>(w);
                if (!t || !t->isVisible() || self->m_done) continue;
                self->m_done = true;
                self->m_timer.stop();
                answer(t);
                return;
            }
        });
        self->m_timer.start(10);
        return a;
    }
    bool done() const { return m_done; }

private:
    ModalAnswer() = default;
    QTimer m_timer;
    bool m_done = false;
};

// Answers the next message box with the given button; its text is kept.
inline std::unique_ptr<ModalAnswer> answerBox(QMessageBox::StandardButton button, QString* text = nullptr) {
    return ModalAnswer::on<QMessageBox>([button, text](QMessageBox* box) {
        if (text) *text = box->text();
        box->done(button);
    });
}

}  // namespace kovan::client::test
