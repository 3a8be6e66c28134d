#include "client/ui/search/TFrameSearch.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/net/TDatabase.h"
#include "client/ui/main/Icons.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/results/TFrameResults.h"

namespace kovan::client {

TFrameSearch::TFrameSearch(TFormMain& main, TGlobalObjects& objects, QWidget* parent)
    : QWidget(parent), m_main(main), m_objects(objects), m_today([] { return QDate::currentDate(); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);

    // Call types and the mark.
    auto* types = new QGroupBox(tr("Kayıt Türü"), this);
    auto* typeRow = new QHBoxLayout(types);
    btnAll = typeButton(QStringLiteral("btnAll"), tr("Tümü"), QStringLiteral("all-types"));
    btnOutgoing = typeButton(QStringLiteral("btnOutgoing"), tr("Giden"), QStringLiteral("outgoing"));
    btnIncoming = typeButton(QStringLiteral("btnIncoming"), tr("Gelen"), QStringLiteral("incoming"));
    btnMissed = typeButton(QStringLiteral("btnMissed"), tr("Cevapsız Çağrı"), QStringLiteral("missed"));
    btnTS = typeButton(QStringLiteral("btnTS"), tr("Telesekreter"), QStringLiteral("answering-machine"));
    btnMic = typeButton(QStringLiteral("btnMic"), tr("Mikrofon"), QStringLiteral("microphone"));
    btnFlag = typeButton(QStringLiteral("btnFlag"), tr("Önemli"), QStringLiteral("marked"));
    for (QToolButton* b : {btnAll, btnOutgoing, btnIncoming, btnMissed, btnTS, btnMic}) typeRow->addWidget(b);
    typeRow->addSpacing(16);
    typeRow->addWidget(btnFlag);
    typeRow->addStretch(1);
    outer->addWidget(types);
    connect(btnAll, &QToolButton::clicked, this, &TFrameSearch::btnAllClick);
    for (QToolButton* b : {btnOutgoing, btnIncoming, btnMissed, btnTS, btnMic})
        connect(b, &QToolButton::clicked, this, &TFrameSearch::typeButtonClick);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    edtNumber = new QLineEdit(this);
    edtNumber->setObjectName(QStringLiteral("edtNumber"));
    edtNumber->setPlaceholderText(tr("numara, bir kısmı ya da 0212X gibi başı"));
    edtName = new QLineEdit(this);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setPlaceholderText(tr("rehberdeki isim"));
    edtNot = new QLineEdit(this);
    edtNot->setObjectName(QStringLiteral("edtNot"));
    edtNot->setPlaceholderText(tr("notta geçen söz"));
    for (QLineEdit* e : {edtNumber, edtName, edtNot}) {
        e->setClearButtonEnabled(true);
        connect(e, &QLineEdit::returnPressed, this, &TFrameSearch::editReturnPressed);
    }
    grid->addWidget(new QLabel(tr("Numara"), this), 0, 0);
    grid->addWidget(edtNumber, 0, 1);
    grid->addWidget(new QLabel(tr("İsim"), this), 1, 0);
    grid->addWidget(edtName, 1, 1);
    grid->addWidget(new QLabel(tr("Not"), this), 2, 0);
    grid->addWidget(edtNot, 2, 1);

    cBoxDateInterval = new QComboBox(this);
    cBoxDateInterval->setObjectName(QStringLiteral("cBoxDateInterval"));
    cBoxDateInterval->addItems({QString(), tr("Bugün"), tr("Dün"), tr("Son Hafta"), tr("Son Ay"), tr("Son YIL"), tr("Tümü")});
    StartDate = new QDateEdit(this);
    StartDate->setObjectName(QStringLiteral("StartDate"));
    EndDate = new QDateEdit(this);
    EndDate->setObjectName(QStringLiteral("EndDate"));
    for (QDateEdit* d : {StartDate, EndDate}) {
        d->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        d->setCalendarPopup(true);
    }
    StartTime = timeEdit(QStringLiteral("StartTime"));
    EndTime = timeEdit(QStringLiteral("EndTime"));
    auto* first = new QHBoxLayout;
    first->addWidget(StartDate);
    first->addWidget(StartTime);
    auto* last = new QHBoxLayout;
    last->addWidget(EndDate);
    last->addWidget(EndTime);
    grid->addWidget(new QLabel(tr("Dönem"), this), 0, 2);
    grid->addWidget(cBoxDateInterval, 0, 3);
    grid->addWidget(new QLabel(tr("İlk"), this), 1, 2);
    grid->addLayout(first, 1, 3);
    grid->addWidget(new QLabel(tr("Son"), this), 2, 2);
    grid->addLayout(last, 2, 3);
    connect(cBoxDateInterval, &QComboBox::currentIndexChanged, this, &TFrameSearch::cBoxDateIntervalChange);

    cBoxDuration = new QComboBox(this);
    cBoxDuration->setObjectName(QStringLiteral("cBoxDuration"));
    cBoxDuration->addItems({QString(), QStringLiteral("="), QStringLiteral("<="), QStringLiteral(">=")});
    cBoxDuration->setMinimumContentsLength(3);
    cBoxDuration->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Duration = timeEdit(QStringLiteral("Duration"));
    auto* duration = new QHBoxLayout;
    duration->addWidget(cBoxDuration);
    duration->addWidget(Duration);
    duration->addStretch(1);
    grid->addWidget(new QLabel(tr("Süre"), this), 3, 2);
    grid->addLayout(duration, 3, 3);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);

    btnSearch = new QPushButton(icon(QStringLiteral("search")), tr("Araştır"), this);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setDefault(true);
    btnReset = new QPushButton(tr("Temizle"), this);
    btnReset->setObjectName(QStringLiteral("btnReset"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnReset);
    buttons->addWidget(btnSearch);
    outer->addLayout(buttons);
    outer->addStretch(1);
    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(btnReset, &QPushButton::clicked, this, &TFrameSearch::btnResetClick);

    btnResetClick();
}

TFrameResults* TFrameSearch::results() const {
    return m_results.data();
}

TFrameSearch::~TFrameSearch() {
    // The results frame lives on another page; it goes with the search frame.
    delete m_results.data();
}

QToolButton* TFrameSearch::typeButton(const QString& objectName, const QString& hint, const QString& iconName) {
    auto* b = new QToolButton(this);
    b->setObjectName(objectName);
    b->setCheckable(true);
    b->setToolTip(hint);
    b->setText(hint);
    b->setIcon(icon(iconName));
    b->setIconSize(QSize(24, 24));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumWidth(72);
    return b;
}

QLineEdit* TFrameSearch::timeEdit(const QString& objectName) {
    auto* e = new QLineEdit(this);
    e->setObjectName(objectName);
    e->setInputMask(QStringLiteral("99:99:99; "));
    e->setMaximumWidth(90);
    return e;
}

void TFrameSearch::btnResetClick() {
    btnAll->setChecked(true);
    btnAllClick();
    btnFlag->setChecked(false);
    edtNumber->clear();
    edtName->clear();
    edtNot->clear();
    const QDate today = m_today();
    StartDate->setDate(today);
    EndDate->setDate(today);
    StartTime->setText(QStringLiteral("00:00:00"));
    EndTime->setText(QStringLiteral("23:59:59"));
    Duration->setText(QStringLiteral("00:00:00"));
    cBoxDuration->setCurrentIndex(0);
    cBoxDateInterval->setCurrentIndex(int(TDateInterval::Today));
    cBoxDateIntervalChange(int(TDateInterval::Today));
}

void TFrameSearch::btnAllClick() {
    for (QToolButton* b : {btnOutgoing, btnIncoming, btnMissed, btnTS, btnMic}) b->setChecked(btnAll->isChecked());
    typeButtonClick();
}

void TFrameSearch::typeButtonClick() {
    bool all = true, any = false;
    for (QToolButton* b : {btnOutgoing, btnIncoming, btnMissed, btnTS, btnMic}) {
        all &= b->isChecked();
        any |= b->isChecked();
    }
    btnAll->setChecked(all);
    btnSearch->setEnabled(any);
}

void TFrameSearch::cBoxDateIntervalChange(int index) {
    for (QWidget* w : std::initializer_list<QWidget*>{StartDate, EndDate, StartTime, EndTime}) w->setEnabled(true);
    const TDateRange r = dateIntervalRange(static_cast<TDateInterval>(index), m_today());
    if (!r.datesEnabled)
        for (QWidget* w : std::initializer_list<QWidget*>{StartDate, EndDate, StartTime, EndTime}) w->setEnabled(false);
    if (r.start) StartDate->setDate(*r.start);
    if (r.end) EndDate->setDate(*r.end);
}

void TFrameSearch::editReturnPressed() {
    if (btnSearch->isEnabled()) btnSearchClick();
}

TSearchCriteria TFrameSearch::criteria() const {
    TSearchCriteria c;
    c.all = btnAll->isChecked();
    c.outgoing = btnOutgoing->isChecked();
    c.incoming = btnIncoming->isChecked();
    c.missed = btnMissed->isChecked();
    c.answeringMachine = btnTS->isChecked();
    c.microphone = btnMic->isChecked();
    c.flagged = btnFlag->isChecked();
    c.number = edtNumber->text();
    c.name = edtName->text();
    c.note = edtNot->text();
    c.anyDate = cBoxDateInterval->currentIndex() == int(TDateInterval::All);
    c.startDate = StartDate->date();
    c.endDate = EndDate->date();
    c.startTime = StartTime->text();
    c.endTime = EndTime->text();
    c.durationOperator = cBoxDuration->currentText();
    c.duration = Duration->text();
    return c;
}

bool TFrameSearch::btnSearchClick() {
    // 1. Times written back as hh:mm:ss.
    const auto t1 = normaliseTimeText(StartTime->text());
    const auto t2 = normaliseTimeText(EndTime->text());
    const auto d = normaliseTimeText(Duration->text());
    if (!t1 || !t2 || !d) {
        QMessageBox::warning(this, tr("Bilgi"), tr("Tarih ve saat değerlerini kontrol edin"));
        return false;
    }
    StartTime->setText(*t1);
    EndTime->setText(*t2);
    Duration->setText(*d);

    // 2. The condition.
    const auto condition = buildSearchCondition(criteria(), [this](const QString& name) {
        return QString::fromStdString(m_objects.database().findNumbers(name.toStdString()));
    });
    if (!condition) {
        QMessageBox::information(this, tr("Bilgi"), tr("Sorgu hazırlanırken bir hata oluştu"));
        return false;
    }

    // 3. To the results page.
    m_lastCondition = *condition;
    if (!m_results) {
        m_results = new TFrameResults(m_main, m_objects, *this);
        m_results->setObjectName(QStringLiteral("ResultsFrame"));
    }
    m_results->newSearch(*condition);
    return true;
}

}  // namespace kovan::client
