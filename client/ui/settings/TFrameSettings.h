#pragma once
// Placeholder of the screen until its real implementation replaces this file pair (same constructor and
// methods). Shows a label only.

#include <QWidget>

namespace kovan::client {

class TFormMain;
class TGlobalObjects;

class TFrameSettings : public QWidget {
    Q_OBJECT
public:
    TFrameSettings(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);
    void showFirstPage() {}
    void loadSettings() {}
    void levelsReceived(const QString& text) { m_levels = text; }
    QString levels() const { return m_levels; }

private:
    QString m_levels;
};

}  // namespace kovan::client
