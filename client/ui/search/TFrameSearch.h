#pragma once
// Placeholder of the screen until its real implementation replaces this file pair (same constructor and
// methods). Shows a label only.

#include <QWidget>

namespace kovan::client {

class TFormMain;
class TGlobalObjects;

class TFrameSearch : public QWidget {
    Q_OBJECT
public:
    TFrameSearch(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);

};

}  // namespace kovan::client
