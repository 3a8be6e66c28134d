#pragma once
// Placeholder of the screen until its real implementation replaces this file pair (same constructor and
// methods). Shows a label only.

#include <QWidget>

namespace kovan::client {

class TFormMain;
class TGlobalObjects;

class TFramePB : public QWidget {
    Q_OBJECT
public:
    TFramePB(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);
    void initialise() {}
    void refresh() {}
};

}  // namespace kovan::client
