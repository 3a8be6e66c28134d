/*
 * Builds the volume widget and keeps it in step with a TMixer in both directions: slider moves and
 * mute clicks are written to the mixer, and the mixer's controlChanged signal is read back into
 * the controls. The constructor only lays out the widgets and wires the signals; initialise must
 * be called afterwards to create the right-click menu, list the devices and open the first one.
 * selectDevice rebuilds the connection menu for a device, and bindConnection points the slider and
 * button at one connection's volume and mute control identifiers, which the handlers then use.
 * m_updating marks slider writes that come from the mixer so they are not sent back to it.
 */
#include "client/ui/mixer/TVolFrame.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include "client/ui/mixer/TAlsaMixer.h"

namespace kovan::client {

// With no mixer given, a TAlsaMixer is created; the frame owns whichever mixer it ends up using.
TVolFrame::TVolFrame(QWidget* parent, std::unique_ptr<TMixer> mixer)
    : QWidget(parent), m_mixer(mixer ? std::move(mixer) : std::make_unique<TAlsaMixer>()) {
    setObjectName(QStringLiteral("VolFrame"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    m_mute = new QToolButton(this);
    m_mute->setObjectName(QStringLiteral("Mute"));
    m_mute->setCheckable(true);
    m_mute->setAutoRaise(true);
    m_mute->setFixedSize(26, 26);
    m_mute->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
    m_mute->setToolTip(tr("Sesi Kapat"));
    m_tbVolumeBar = new QSlider(Qt::Horizontal, this);
    m_tbVolumeBar->setObjectName(QStringLiteral("tbVolumeBar"));
    m_tbVolumeBar->setRange(0, 100);
    m_tbVolumeBar->setTickPosition(QSlider::TicksBothSides);
    m_tbVolumeBar->setTickInterval(10);
    // 50 is only a starting position; bindConnection replaces it with the mixer's value once a
    // device is bound.
    m_tbVolumeBar->setValue(50);
    m_tbVolumeBar->setMinimumWidth(90);
    m_tbVolumeBar->setToolTip(tr("Ses Düzeyi"));
    layout->addWidget(m_mute);
    layout->addWidget(m_tbVolumeBar, 1);

    // valueChanged also fires for setValue calls made in code, which is why tbVolumeBarChange
    // checks m_updating.
    connect(m_tbVolumeBar, &QSlider::valueChanged, this, &TVolFrame::tbVolumeBarChange);
    connect(m_mute, &QToolButton::clicked, this, &TVolFrame::MuteClick);
    // clicked comes only from user presses and writes the mixer, while toggled also follows
    // setChecked, so the icon tracks the mute state whatever set it.
    connect(m_mute, &QToolButton::toggled, this, [this](bool muted) {
        m_mute->setIcon(style()->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
    });
    connect(m_mixer.get(), &TMixer::controlChanged, this, &TVolFrame::controlChanged);
}

TVolFrame::~TVolFrame() = default;

void TVolFrame::initialise() {
    // The popup is created before the device check, so the slider's right click works even when
    // there is no mixer to bind.
    m_popup = new QMenu(this);
    m_tbVolumeBar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tbVolumeBar, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_popup->popup(m_tbVolumeBar->mapToGlobal(at)); });
    const int devices = m_mixer->deviceCount();
    if (devices == 0) {
        showUnavailable();
        return;
    }
    // A device submenu appears only with two or more devices; each action's data is its device
    // index.
    if (devices >= 2) {
        m_deviceMenu = m_popup->addMenu(tr("Device"));
        auto* group = new QActionGroup(m_deviceMenu);
        for (int i = 0; i < devices; ++i) {
            QAction* a = m_deviceMenu->addAction(m_mixer->deviceName(i));
            a->setCheckable(true);
            a->setData(i);
            group->addAction(a);
            connect(a, &QAction::triggered, this, [this, i] { selectDevice(i); });
        }
    }
    // Device 0 is opened by default.
    selectDevice(0);
}

void TVolFrame::showUnavailable() {
    m_volumeControl = m_muteControl = -1;
    m_tbVolumeBar->setEnabled(false);
    m_mute->setEnabled(false);
    m_mute->setChecked(true);
    const QString why = m_mixer->unavailableReason();
    m_tbVolumeBar->setToolTip(why);
    m_mute->setToolTip(why);
}

void TVolFrame::selectDevice(int index) {
    // An out-of-range index opens nothing and binds connection −1 using whatever the mixer
    // currently reports.
    if (index < 0 || index >= m_mixer->deviceCount()) {
        m_tbVolumeBar->setEnabled(false);
        m_volumeControl = -1;
        bindConnection(-1);
        return;
    }
    // The connection submenu is created once and inserted before the popup's first action, so it
    // sits above the device submenu when that exists; later calls only empty it.
    if (!m_connectionMenu) {
        m_connectionMenu = new QMenu(tr("Device"), m_popup);
        m_popup->insertMenu(m_popup->actions().value(0), m_connectionMenu);
    }
    m_connectionMenu->clear();
    // If the device cannot be opened or has no destination line, the connection menu stays empty
    // and both controls are disabled.
    if (!m_mixer->selectDevice(index) || !m_mixer->hasDestination()) {
        showUnavailable();
        return;
    }
    // Restores the tooltips that showUnavailable may have replaced with the reason text.
    m_tbVolumeBar->setToolTip(tr("Ses Düzeyi"));
    m_mute->setToolTip(tr("Sesi Kapat"));
    bindConnection(-1);
    auto* group = new QActionGroup(m_connectionMenu);
    // Entry −1 is the destination line, named by destinationName; for example, three source
    // connections give four menu entries with data −1, 0, 1 and 2.
    for (int c = -1; c < m_mixer->connectionCount(); ++c) {
        QAction* a = m_connectionMenu->addAction(c == -1 ? m_mixer->destinationName() : m_mixer->connectionName(c));
        a->setCheckable(true);
        a->setData(c);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, c] { bindConnection(c); });
    }
    if (m_mixer->connectionCount() >= 1) {
        m_connectionMenu->actions().first()->setChecked(true);
        bindConnection(-1);
    }
}

// m_volumeControl is set before the slider moves, and m_updating stays true while setValue runs,
// so the slider's own signal does not echo the mixer's value back.
void TVolFrame::bindConnection(int connection) {
    m_connection = connection;
    m_volumeControl = m_mixer->volumeControl(connection);
    m_updating = true;
    m_tbVolumeBar->setEnabled(m_volumeControl >= 0);
    m_tbVolumeBar->setValue(m_volumeControl >= 0 ? m_mixer->volume(m_volumeControl) : 0);
    m_updating = false;
    m_muteControl = m_mixer->muteControl(connection);
    const bool canMute = connection >= -1 && m_muteControl >= 0;
    m_mute->setEnabled(canMute);
    // Without a mute control the button is disabled and shown checked.
    m_mute->setChecked(canMute ? m_mixer->muted(m_muteControl) : true);
}

void TVolFrame::tbVolumeBarChange(int position) {
    if (m_updating || m_volumeControl < 0) return;
    m_mixer->setVolume(m_volumeControl, position);
}

void TVolFrame::MuteClick(bool checked) {
    if (!m_mute->isEnabled() || m_muteControl < 0) return;
    m_mixer->setMuted(m_muteControl, checked);
}

// Changes to controls other than the two bound ones are ignored.
void TVolFrame::controlChanged(int control) {
    if (control < 0) return;
    if (control == m_volumeControl) {
        m_updating = true;
        m_tbVolumeBar->setValue(m_mixer->volume(control));
        m_updating = false;
    } else if (control == m_muteControl) {
        // The button is disabled around setChecked because MuteClick ignores a disabled button, so
        // the mixer's own state is not written back to it.
        m_mute->setEnabled(false);
        m_mute->setChecked(m_mixer->muted(control));
        m_mute->setEnabled(true);
    }
}

}  // namespace kovan::client
