/*
 * Lists the sound cards once at construction, then opens one card's mixer on demand. It collects
 * the card's active playback elements and picks one as the destination, leaving the others as
 * connections. Each element is exposed as two integer control ids, one for volume and one for the
 * switch. Readable poll descriptors drive snd_mixer_handle_events, which invokes the static
 * element callback that emits controlChanged. selectDevice must succeed before any control, name
 * or connection query returns data.
 */
#include "client/ui/mixer/TAlsaMixer.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <vector>

namespace kovan::client {

namespace {
// Control identifiers: two per element, volume then mute.
int volumeId(int element) { return element * 2; }
// Element i gets ids 2i (volume) and 2i+1 (mute), so element 3 yields 6 and 7. element() recovers
// the index as control / 2, and parity tells the two kinds apart.
int muteId(int element) { return element * 2 + 1; }
}  // namespace

TAlsaMixer::TAlsaMixer(QObject* parent) : TMixer(parent) {
    listCards();
}

TAlsaMixer::~TAlsaMixer() {
    closeMixer();
}

void TAlsaMixer::listCards() {
    // Starting at -1 makes snd_card_next return the first card; it sets number back to -1 once no
    // more cards remain, which ends the loop.
    int number = -1;
    while (snd_card_next(&number) == 0 && number >= 0) {
        char* name = nullptr;
        // "hw:N" is the fallback label when no long name is available. The long name is
        // heap-allocated by ALSA, hence the free.
        QString text = QStringLiteral("hw:%1").arg(number);
        if (snd_card_get_longname(number, &name) == 0 && name) {
            text = QString::fromLocal8Bit(name);
            free(name);
        }
        m_cards.push_back({number, text});
    }
    // The reason is set only when no card exists; otherwise it is left to selectDevice.
    if (m_cards.empty()) m_reason = tr("Bu bilgisayarda ses kartı (ALSA mikseri) bulunamadı");
}

QString TAlsaMixer::deviceName(int index) const {
    return index >= 0 && index < deviceCount() ? m_cards[static_cast<size_t>(index)].name : QString();
}

void TAlsaMixer::closeMixer() {
    m_notifiers.clear();
    m_elements.clear();
    m_connections.clear();
    m_destination = -1;
    if (m_mixer) snd_mixer_close(m_mixer);
    m_mixer = nullptr;
}

bool TAlsaMixer::selectDevice(int index) {
    // Closing first drops the previous card's elements, notifiers and destination, so an
    // out-of-range index leaves no mixer open rather than the old one.
    closeMixer();
    if (index < 0 || index >= deviceCount()) return false;
    const QByteArray name = QStringLiteral("hw:%1").arg(m_cards[static_cast<size_t>(index)].number).toLatin1();
    if (snd_mixer_open(&m_mixer, 0) < 0) {
        m_mixer = nullptr;
        m_reason = tr("Ses mikseri açılamadı");
        return false;
    }
    // Attach, register and load must run in this order before any elements exist. Any failure
    // releases the half-opened handle.
    if (snd_mixer_attach(m_mixer, name.constData()) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
        snd_mixer_load(m_mixer) < 0) {
        closeMixer();
        m_reason = tr("Ses mikseri açılamadı: %1").arg(QString::fromLatin1(name));
        return false;
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(m_mixer); e; e = snd_mixer_elem_next(e)) {
        if (!snd_mixer_selem_is_active(e)) continue;
        if (!snd_mixer_selem_has_playback_volume(e) && !snd_mixer_selem_has_playback_switch(e)) continue;
        // Storing this as the element's private data lets the static callback find its object.
        snd_mixer_elem_set_callback(e, &TAlsaMixer::elementChanged);
        snd_mixer_elem_set_callback_private(e, this);
        m_elements.push_back(e);
    }
    const auto find = [&](const char* wanted) {
        for (size_t i = 0; i < m_elements.size(); ++i)
            if (qstrcmp(snd_mixer_selem_get_name(m_elements[i]), wanted) == 0) return static_cast<int>(i);
        return -1;
    };
    // find returns -1 when a name is absent, so each later name is tried only while no destination
    // has been found yet.
    for (const char* wanted : {"Master", "Headphone", "Speaker"})
        if (m_destination < 0) m_destination = find(wanted);
    // The loop condition stops at the first element with a playback volume.
    for (size_t i = 0; m_destination < 0 && i < m_elements.size(); ++i)
        if (snd_mixer_selem_has_playback_volume(m_elements[i])) m_destination = static_cast<int>(i);
    // Connection k maps to m_connections[k], with elements kept in card order and the destination
    // skipped.
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (static_cast<int>(i) != m_destination) m_connections.push_back(static_cast<int>(i));
    m_reason = m_destination < 0 ? tr("Ses kartında çalma denetimi yok") : QString();

    // One read notifier per poll descriptor. Volume or mute changes made outside this program then
    // reach handleEvents on the GUI thread.
    const int count = snd_mixer_poll_descriptors_count(m_mixer);
    std::vector<pollfd> fds(static_cast<size_t>(std::max(0, count)));
    if (count > 0 && snd_mixer_poll_descriptors(m_mixer, fds.data(), static_cast<unsigned>(count)) > 0) {
        for (const pollfd& fd : fds) {
            auto n = std::make_unique<QSocketNotifier>(fd.fd, QSocketNotifier::Read);
            connect(n.get(), &QSocketNotifier::activated, this, &TAlsaMixer::handleEvents);
            m_notifiers.push_back(std::move(n));
        }
    }
    // The result depends only on the destination; a card whose notifiers could not be set up still
    // counts as selected.
    return m_destination >= 0;
}

void TAlsaMixer::handleEvents() {
    if (m_mixer) snd_mixer_handle_events(m_mixer);
}

int TAlsaMixer::elementChanged(snd_mixer_elem_t* elem, unsigned int mask) {
    auto* self = static_cast<TAlsaMixer*>(snd_mixer_elem_get_callback_private(elem));
    // Events other than value changes, such as element removal, are ignored.
    if (!self || !(mask & SND_CTL_EVENT_MASK_VALUE)) return 0;
    for (size_t i = 0; i < self->m_elements.size(); ++i) {
        if (self->m_elements[i] != elem) continue;
        // Both of the element's ids are emitted, because the mask does not say whether the volume
        // or the switch changed.
        emit self->controlChanged(volumeId(static_cast<int>(i)));
        emit self->controlChanged(muteId(static_cast<int>(i)));
    }
    return 0;
}

QString TAlsaMixer::destinationName() const {
    return m_destination >= 0 ? QString::fromLocal8Bit(snd_mixer_selem_get_name(m_elements[static_cast<size_t>(m_destination)]))
                              : QString();
}

QString TAlsaMixer::connectionName(int connection) const {
    const int e = elementOf(connection);
    return e >= 0 ? QString::fromLocal8Bit(snd_mixer_selem_get_name(m_elements[static_cast<size_t>(e)])) : QString();
}

int TAlsaMixer::elementOf(int connection) const {
    // -1 addresses the destination; any other value out of range yields -1.
    if (connection == -1) return m_destination;
    if (connection < 0 || connection >= connectionCount()) return -1;
    return m_connections[static_cast<size_t>(connection)];
}

int TAlsaMixer::volumeControl(int connection) const {
    const int e = elementOf(connection);
    return e >= 0 && snd_mixer_selem_has_playback_volume(m_elements[static_cast<size_t>(e)]) ? volumeId(e) : -1;
}

int TAlsaMixer::muteControl(int connection) const {
    const int e = elementOf(connection);
    return e >= 0 && snd_mixer_selem_has_playback_switch(m_elements[static_cast<size_t>(e)]) ? muteId(e) : -1;
}

snd_mixer_elem_t* TAlsaMixer::element(int control) const {
    // The control >= 0 test matters because C++ division truncates toward zero: -1 / 2 is 0, which
    // would otherwise map to element 0.
    const int e = control / 2;
    return control >= 0 && e < static_cast<int>(m_elements.size()) ? m_elements[static_cast<size_t>(e)] : nullptr;
}

int TAlsaMixer::volume(int control) const {
    snd_mixer_elem_t* e = element(control);
    // Only even ids are volumes; a mute id or an unknown id reads as 0.
    if (!e || control % 2 != 0) return 0;
    long min = 0, max = 0, value = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value);
    // This also guards against division by zero. Only the front-left channel is read, while
    // setVolume writes all channels.
    if (max <= min) return 0;
    // With range 0..87 and value 44: 100*44/87 = 50.57, which rounds to 51.
    return static_cast<int>(std::lround(100.0 * static_cast<double>(value - min) / static_cast<double>(max - min)));
}

void TAlsaMixer::setVolume(int control, int percent) {
    snd_mixer_elem_t* e = element(control);
    if (!e || control % 2 != 0) return;
    long min = 0, max = 0;
    snd_mixer_selem_get_playback_volume_range(e, &min, &max);
    // Out-of-range percents are clamped first. With range 0..87, 51 gives 87*51/100 = 44.37, which
    // rounds to 44, so reading back returns 51 again.
    const long value = min + std::lround(static_cast<double>(max - min) * std::clamp(percent, 0, 100) / 100.0);
    snd_mixer_selem_set_playback_volume_all(e, value);
}

bool TAlsaMixer::muted(int control) const {
    snd_mixer_elem_t* e = element(control);
    // Unknown or even ids report muted.
    if (!e || control % 2 != 1) return true;
    int on = 1;
    // on starts at 1, so a read that leaves it untouched reports unmuted.
    snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
}

void TAlsaMixer::setMuted(int control, bool muted) {
    snd_mixer_elem_t* e = element(control);
    if (!e || control % 2 != 1) return;
    snd_mixer_selem_set_playback_switch_all(e, muted ? 0 : 1);
}

}  // namespace kovan::client
