#pragma once
// The incoming-call pop-ups: small frameless windows at the bottom-right of the screen, one per number,
// stacked upwards, each with a title, the caller's name as a link, a note, the number and a time, closing
// by themselves after a time-out when one is given. GUI thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QTimer;

namespace kovan::client {

class TPopupWindow : public QWidget {
    Q_OBJECT
public:
    TPopupWindow(const QString& title, const QString& name, const QString& note, const QString& number,
                 const QString& time, int timeoutSeconds);
    QString number() const { return m_number; }
    QString name() const { return m_name; }
    QString note() const;
    QString timeText() const;
    void setTimeText(const QString& time);

signals:
    void linkClicked(const QString& name);

private:
    QString m_number;
    QString m_name;
    QLabel* m_note = nullptr;
    QLabel* m_time = nullptr;
};

class TPopupNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TPopupNotifier() override;

    // Shows a pop-up for the number, or only updates the time of the one already open for it.
    TPopupWindow* show(const QString& title, const QString& name, const QString& note, const QString& number,
                       const QString& time, int timeoutSeconds);
    TPopupWindow* find(const QString& number) const;
    int count() const;
    std::vector<TPopupWindow*> windows() const;
    void closeAll();

signals:
    void linkClicked(const QString& name);

private:
    void restack();
    std::vector<QPointer<TPopupWindow>> m_windows;
};

}  // namespace kovan::client
