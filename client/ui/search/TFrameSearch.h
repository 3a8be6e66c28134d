#pragma once
// The search page: call types, input, number, name, note, period, duration and the important mark turned
// into the record search's condition (TSearchCondition), handed to the results page. Owns the results
// frame (on the results page), which owns the player.
//
// Threads: GUI thread.

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "client/ui/search/TSearchCondition.h"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kovan::client {

class TFormMain;
class TGlobalObjects;
class TFrameResults;

class TFrameSearch : public QWidget {
    Q_OBJECT
public:
    TFrameSearch(TFormMain& main, TGlobalObjects& objects, QWidget* parent = nullptr);
    ~TFrameSearch() override;

    void btnResetClick();
    void btnAllClick();
    void typeButtonClick();
    void cBoxDateIntervalChange(int index);
    // Runs the search; false when it stopped at a message (bad time, condition not built).
    bool btnSearchClick();

    // The criteria as the controls hold them (times as typed).
    TSearchCriteria criteria() const;
    // The last condition handed to the results page.
    QString lastCondition() const { return m_lastCondition; }
    TFrameResults* results() const;

    // Tests and screenshots move "today".
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

    QToolButton *btnAll = nullptr, *btnOutgoing = nullptr, *btnIncoming = nullptr, *btnMissed = nullptr,
                *btnTS = nullptr, *btnMic = nullptr, *btnFlag = nullptr;
    QLineEdit *edtNumber = nullptr, *edtName = nullptr, *edtNot = nullptr;
    QComboBox* cBoxDateInterval = nullptr;
    QDateEdit *StartDate = nullptr, *EndDate = nullptr;
    QLineEdit *StartTime = nullptr, *EndTime = nullptr, *Duration = nullptr;
    QComboBox* cBoxDuration = nullptr;
    QPushButton *btnSearch = nullptr, *btnReset = nullptr;

private:
    QToolButton* typeButton(const QString& objectName, const QString& hint, const QString& iconName);
    QLineEdit* timeEdit(const QString& objectName);
    void editReturnPressed();

    TFormMain& m_main;
    TGlobalObjects& m_objects;
    QPointer<TFrameResults> m_results;
    QString m_lastCondition;
    std::function<QDate()> m_today;
};

}  // namespace kovan::client
