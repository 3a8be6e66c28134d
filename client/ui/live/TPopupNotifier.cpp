/*
 * Shows incoming-call pop-ups as frameless, always-on-top tool windows and keeps them stacked
 * upwards from the bottom-right corner of the primary screen. TPopupNotifier::show either reuses
 * the visible window for the same number, refreshing only its time, or builds a new TPopupWindow,
 * forwards its linkClicked signal, tracks it with a QPointer and restacks. Every window deletes
 * itself when it closes, whether by its button, its time-out or closeAll. Its destroyed signal
 * queues a restack that drops the null pointers and closes the gap it left. find, count and
 * windows report only windows that are still visible.
 */
#include "client/ui/live/TPopupNotifier.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "client/ui/main/Icons.h"

namespace kovan::client {

// With no parent the pop-up is a top-level window. The Tool, DoesNotAcceptFocus and
// ShowWithoutActivating settings keep keyboard focus in whatever window the user is working in.
TPopupWindow::TPopupWindow(const QString& title, const QString& name, const QString& note, const QString& number,
                           const QString& time, int timeoutSeconds)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_number(number),
      m_name(name) {
    setObjectName(QStringLiteral("PopUp"));
    // Every close path ends in deletion, which nulls the notifier's QPointer to this window.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // restack places windows using this fixed 260x112 size.
    setFixedSize(260, 112);
    setStyleSheet(QStringLiteral(
        "#PopUp{background:#fffdf2;border:2px solid #f9a825}"
        "QLabel{background:transparent;color:#1b2b3a}"
        "#PopTitle{background:#f9a825;color:white;font-weight:bold;padding:3px}"
        "QToolButton{background:transparent;border:none;color:white;font-weight:bold}"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 4);
    outer->setSpacing(2);
    auto* bar = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("PopTitle"));
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("PopClose"));
    close->setText(QStringLiteral("✕"));
    close->setStyleSheet(QStringLiteral("background:#f9a825"));
    bar->setSpacing(0);
    bar->addWidget(titleLabel, 1);
    bar->addWidget(close);
    outer->addLayout(bar);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(6, 2, 6, 0);
    auto* picture = new QLabel(this);
    picture->setPixmap(icon(QStringLiteral("incoming")).pixmap(32, 32));
    body->addWidget(picture, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* link = new QLabel(this);
    link->setObjectName(QStringLiteral("PopName"));
    link->setTextFormat(Qt::RichText);
    // The name is HTML-escaped so markup in a caller name shows as plain text. The href only
    // exists so that linkActivated fires; the lambda emits the stored m_name, not the link target.
    link->setText(QStringLiteral("<a href=\"#\" style=\"color:#0d47a1;font-weight:bold\">%1</a>")
                      .arg(name.toHtmlEscaped()));
    connect(link, &QLabel::linkActivated, this, [this] { emit linkClicked(m_name); });
    m_note = new QLabel(note, this);
    m_note->setObjectName(QStringLiteral("PopNote"));
    auto* numberLabel = new QLabel(number, this);
    numberLabel->setObjectName(QStringLiteral("PopNumber"));
    QFont f = numberLabel->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.2);
    numberLabel->setFont(f);
    m_time = new QLabel(time, this);
    m_time->setObjectName(QStringLiteral("PopTime"));
    texts->addWidget(link);
    texts->addWidget(m_note);
    auto* last = new QHBoxLayout;
    last->addWidget(numberLabel);
    last->addStretch(1);
    last->addWidget(m_time);
    texts->addLayout(last);
    body->addLayout(texts, 1);
    outer->addLayout(body);
    connect(close, &QToolButton::clicked, this, &QWidget::close);
    // A time-out of zero or less keeps the pop-up until it is closed. The timer uses this window
    // as its context, so it is dropped if the window is destroyed first.
    if (timeoutSeconds > 0) QTimer::singleShot(timeoutSeconds * 1000, this, &QWidget::close);
}

QString TPopupWindow::note() const {
    return m_note->text();
}

QString TPopupWindow::timeText() const {
    return m_time->text();
}

void TPopupWindow::setTimeText(const QString& time) {
    m_time->setText(time);
}

TPopupNotifier::~TPopupNotifier() {
    closeAll();
}

// The visibility test skips windows that are already closed but not yet deleted, so a new call for
// that number opens a fresh pop-up.
TPopupWindow* TPopupNotifier::find(const QString& number) const {
    for (const auto& w : m_windows)
        if (w && w->isVisible() && w->number() == number) return w;
    return nullptr;
}

int TPopupNotifier::count() const {
    int n = 0;
    for (const auto& w : m_windows)
        if (w && w->isVisible()) ++n;
    return n;
}

std::vector<TPopupWindow*> TPopupNotifier::windows() const {
    std::vector<TPopupWindow*> out;
    for (const auto& w : m_windows)
        if (w && w->isVisible()) out.push_back(w);
    return out;
}

TPopupWindow* TPopupNotifier::show(const QString& title, const QString& name, const QString& note,
                                   const QString& number, const QString& time, int timeoutSeconds) {
    // A repeated call for a number that is already showing only moves its time text; the title,
    // name and note passed in are ignored.
    if (TPopupWindow* open = find(number)) {
        open->setTimeText(time);
        return open;
    }
    auto* w = new TPopupWindow(title, name, note, number, time, timeoutSeconds);
    connect(w, &TPopupWindow::linkClicked, this, &TPopupNotifier::linkClicked);
    // Restacking is deferred to the event loop, so it runs after the window is fully gone and its
    // QPointer reads null.
    connect(w, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &TPopupNotifier::restack); });
    m_windows.emplace_back(w);
    restack();
    w->show();
    return w;
}

void TPopupNotifier::restack() {
    // Windows already deleted are removed first, so only live windows keep their slots and the
    // stack closes up.
    std::erase_if(m_windows, [](const QPointer<TPopupWindow>& w) { return w.isNull(); });
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1024x768 area is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // For that fallback area (right 1023, bottom 767), the first window goes to x = 1023-8-260 =
    // 755 and y = 759-112 = 647. bottom then drops by 118 to 641, so the second window sits at y =
    // 529.
    int bottom = area.bottom() - 8;
    for (const auto& w : m_windows) {
        w->move(area.right() - 8 - w->width(), bottom - w->height());
        bottom -= w->height() + 6;
    }
}

// The list is copied and cleared before anything closes, so restacks queued by the closing windows
// find nothing to place. Windows close newest first.
void TPopupNotifier::closeAll() {
    auto copy = m_windows;
    m_windows.clear();
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
        if (*it) (*it)->close();
}

}  // namespace kovan::client
