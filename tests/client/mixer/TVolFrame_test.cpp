// The volume control's rules over a mixer kept in the test (devices, lines, controls), and the PC's own
// ALSA mixer as this machine has it.
#include <QtTest>

#include <QMenu>
#include <QSlider>
#include <QToolButton>

#include "client/ui/mixer/TAlsaMixer.h"
#include "client/ui/mixer/TVolFrame.h"

using namespace kovan::client;

namespace {

// A sound mixer held in memory: per device a destination line and its connections, each with an
// optional volume and mute. Writes are recorded so the test sees what the frame changed.
class TTestMixer : public TMixer {
public:
    // One mixer line; hasVolume and hasMute decide whether the line has the matching control at
    // all.
    struct Line {
        QString name;
        bool hasVolume = true;
        bool hasMute = true;
        int volume = 0;
        bool muted = false;
    };
    struct Device {
        QString name;
        bool hasDestination = true;
        std::vector<Line> lines;  // [0] the destination, then the connections
    };
    // Devices are indexed from 0, and that index is part of every control id.
    std::vector<Device> devices;
    // -1 until selectDevice is called; dev() reads devices.at(selected), so any use before a
    // selection throws.
    int selected = -1;
    // Counts only setVolume and setMuted calls, letting tests prove that reading or following the
    // mixer writes nothing.
    int writes = 0;

    int deviceCount() const override { return int(devices.size()); }
    QString deviceName(int i) const override { return devices.at(size_t(i)).name; }
    // Accepts any index, even one past the end, and always reports success.
    bool selectDevice(int i) override {
        selected = i;
        return true;
    }
    bool hasDestination() const override { return dev().hasDestination; }
    QString destinationName() const override { return dev().lines[0].name; }
    int connectionCount() const override { return int(dev().lines.size()) - 1; }
    QString connectionName(int c) const override { return dev().lines.at(size_t(c + 1)).name; }
    // Control ids: device * 100 + line * 2 (+1 for mute).
    int volumeControl(int c) const override {
        return c >= -1 && c + 1 < int(dev().lines.size()) && dev().lines[size_t(c + 1)].hasVolume ? selected * 100 + (c + 1) * 2 : -1;
    }
    int muteControl(int c) const override {
        // Same scheme plus one, so device 1, connection 0 gives mute id 103; -1 when the line has
        // no mute.
        return c >= -1 && c + 1 < int(dev().lines.size()) && dev().lines[size_t(c + 1)].hasMute ? selected * 100 + (c + 1) * 2 + 1 : -1;
    }
    int volume(int control) const override { return line(control).volume; }
    void setVolume(int control, int percent) override {
        ++writes;
        line(control).volume = percent;
    }
    bool muted(int control) const override { return line(control).muted; }
    void setMuted(int control, bool m) override {
        ++writes;
        line(control).muted = m;
    }
    // Gives a reason only when there are no devices at all; with devices it is empty.
    QString unavailableReason() const override { return devices.empty() ? QStringLiteral("ses kartı yok") : QString(); }

    // A change made by another program.
    void changeOutside(int control, int volume, bool muted) {
        // Sets the values directly, bypassing the write counter, then emits controlChanged the way
        // an outside change would arrive.
        line(control).volume = volume;
        line(control).muted = muted;
        emit controlChanged(control);
    }
    Line& line(int control) const {
        auto& d = const_cast<Device&>(devices.at(size_t(control / 100)));
        return d.lines.at(size_t((control % 100) / 2));
    }

private:
    const Device& dev() const { return devices.at(size_t(selected)); }
};

TTestMixer::Device device(const QString& name, std::vector<TTestMixer::Line> lines) {
    // Every device built by this helper has a destination.
    return {name, true, std::move(lines)};
}

QStringList captions(QMenu* menu) {
    QStringList out;
    // A null menu gives an empty list.
    if (menu)
        for (QAction* a : menu->actions()) out << a->text();
    return out;
}

}  // namespace

class TVolFrameTest : public QObject {
    Q_OBJECT
private slots:
    void oneDeviceHasNoDeviceMenu();
    void choosingADeviceAndALine();
    void writesAndFollowsTheMixer();
    void missingControlsAreDisabled();
    void noMixerDisablesWithAReason();
    void thisMachinesAlsaMixer();
};

void TVolFrameTest::oneDeviceHasNoDeviceMenu() {
    auto m = std::make_unique<TTestMixer>();
    m->devices.push_back(device("Kart", {{"Master", true, true, 70, false}, {"PCM", true, false, 30, false}}));
    TVolFrame f(nullptr, std::move(m));
    f.initialise();
    // With a single device there is no device menu, only the connection menu.
    QVERIFY(!f.deviceMenu());
    QVERIFY(f.connectionMenu());
    // The connection menu lists the destination first, then each connection.
    QCOMPARE(captions(f.connectionMenu()), (QStringList{"Master", "PCM"}));
    QVERIFY(f.connectionMenu()->actions().first()->isChecked());
    // -1 means the frame is bound to the destination line.
    QCOMPARE(f.boundConnection(), -1);
    QCOMPARE(f.volumeBar()->value(), 70);
    QVERIFY(f.volumeBar()->isEnabled());
    // The volume slider has a tick every 10.
    QCOMPARE(f.volumeBar()->tickInterval(), 10);
}

void TVolFrameTest::choosingADeviceAndALine() {
    auto owned = std::make_unique<TTestMixer>();
    TTestMixer* m = owned.get();
    m->devices.push_back(device("Dahili", {{"Master", true, true, 40, false}}));
    m->devices.push_back(device("USB", {{"Speaker", true, true, 90, true}, {"PCM", true, true, 10, false}, {"Mic", false, true, 0, true}}));
    TVolFrame f(nullptr, std::move(owned));
    f.initialise();
    QVERIFY(f.deviceMenu());
    QCOMPARE(captions(f.deviceMenu()), (QStringList{"Dahili", "USB"}));
    // With several devices, the first entry of the popup menu opens the connection menu.
    QCOMPARE(f.popupMenu()->actions().first()->menu(), f.connectionMenu());  // lines menu on top
    // Device 0 is selected on initialise, and its destination volume is shown.
    QCOMPARE(m->selected, 0);
    QCOMPARE(f.volumeBar()->value(), 40);
    QCOMPARE(captions(f.connectionMenu()), QStringList{"Master"});

    // Choosing a device reselects it in the mixer, checks only its entry and rebuilds the
    // connection menu from its lines.
    f.deviceMenu()->actions().at(1)->trigger();
    QCOMPARE(m->selected, 1);
    QVERIFY(f.deviceMenu()->actions().at(1)->isChecked());
    QVERIFY(!f.deviceMenu()->actions().at(0)->isChecked());
    QCOMPARE(captions(f.connectionMenu()), (QStringList{"Speaker", "PCM", "Mic"}));
    QCOMPARE(f.volumeBar()->value(), 90);
    // The USB destination is muted, so the mute button shows pressed.
    QVERIFY(f.muteButton()->isChecked());

    // Entry 1 is PCM, which is connection 0, so the bound connection becomes 0.
    f.connectionMenu()->actions().at(1)->trigger();
    QCOMPARE(f.boundConnection(), 0);
    QCOMPARE(f.volumeBar()->value(), 10);
    QVERIFY(!f.muteButton()->isChecked());
    QVERIFY(f.connectionMenu()->actions().at(1)->isChecked());
    QVERIFY(!f.connectionMenu()->actions().at(0)->isChecked());
    QCOMPARE(m->writes, 0);  // showing the mixer writes nothing back
}

void TVolFrameTest::writesAndFollowsTheMixer() {
    auto owned = std::make_unique<TTestMixer>();
    TTestMixer* m = owned.get();
    m->devices.push_back(device("Kart", {{"Master", true, true, 50, false}}));
    TVolFrame f(nullptr, std::move(owned));
    f.initialise();
    // Moving the slider writes straight to the bound line's volume.
    f.volumeBar()->setValue(80);
    QCOMPARE(m->devices[0].lines[0].volume, 80);
    QTest::mouseClick(f.muteButton(), Qt::LeftButton);
    QVERIFY(m->devices[0].lines[0].muted);

    const int writes = m->writes;
    // Ids -1 here are the destination's volume (0) and mute (1) controls of device 0.
    m->changeOutside(m->volumeControl(-1), 20, true);
    QCOMPARE(f.volumeBar()->value(), 20);
    m->changeOutside(m->muteControl(-1), 20, false);
    QVERIFY(!f.muteButton()->isChecked());
    QVERIFY(f.muteButton()->isEnabled());
    QCOMPARE(m->writes, writes);  // following the mixer does not write back
}

void TVolFrameTest::missingControlsAreDisabled() {
    auto m = std::make_unique<TTestMixer>();
    m->devices.push_back(device("Kart", {{"Master", false, false, 0, false}, {"PCM", true, false, 60, false}}));
    TVolFrame f(nullptr, std::move(m));
    f.initialise();
    // A destination with neither control leaves both widgets disabled, with the volume shown as 0.
    QVERIFY(!f.volumeBar()->isEnabled());
    QCOMPARE(f.volumeBar()->value(), 0);
    QVERIFY(!f.muteButton()->isEnabled());
    QVERIFY(f.muteButton()->isChecked());  // shown pressed
    f.connectionMenu()->actions().at(1)->trigger();
    QVERIFY(f.volumeBar()->isEnabled());
    QCOMPARE(f.volumeBar()->value(), 60);
    // PCM has a volume but no mute, so only the slider becomes enabled.
    QVERIFY(!f.muteButton()->isEnabled());

    // Selecting a device index that does not exist disables the slider.
    f.selectDevice(5);  // a device that is not there
    QVERIFY(!f.volumeBar()->isEnabled());
}

void TVolFrameTest::noMixerDisablesWithAReason() {
    // An empty mixer has no devices, so its unavailable reason ends up in both tooltips.
    TVolFrame f(nullptr, std::make_unique<TTestMixer>());
    f.initialise();
    QVERIFY(!f.volumeBar()->isEnabled());
    QVERIFY(!f.muteButton()->isEnabled());
    QCOMPARE(f.volumeBar()->toolTip(), QStringLiteral("ses kartı yok"));
    QCOMPARE(f.muteButton()->toolTip(), QStringLiteral("ses kartı yok"));
    QVERIFY(!f.deviceMenu());
    QVERIFY(!f.connectionMenu());
}

void TVolFrameTest::thisMachinesAlsaMixer() {
    // Default-built, the frame uses this machine's own mixer.
    TVolFrame f;
    f.initialise();
    TMixer* m = f.mixer();
    // A machine without a device or destination can only be checked for the disabled state and its
    // reason.
    if (m->deviceCount() == 0 || !m->hasDestination()) {
        // A machine without a usable sound card (a build server): disabled, and the tooltip says why.
        QVERIFY(!f.volumeBar()->isEnabled());
        QVERIFY(!m->unavailableReason().isEmpty());
        QCOMPARE(f.volumeBar()->toolTip(), m->unavailableReason());
        return;
    }
    // A real card: the slider shows the mixer's volume, and a write reads back (then is restored).
    const int control = m->volumeControl(-1);
    // A card whose destination has no volume control is not tested further.
    if (control < 0) return;
    const int before = m->volume(control);
    QCOMPARE(f.volumeBar()->value(), before);
    // The new value is chosen far from the current one: above 50 goes to 20, otherwise to 80.
    const int other = before > 50 ? 20 : 80;
    f.volumeBar()->setValue(other);
    // A difference of up to 2 is allowed, since the real mixer may round the percentage.
    QVERIFY(std::abs(m->volume(control) - other) <= 2);
    // The original volume is put back so the test leaves the card as it found it.
    m->setVolume(control, before);
}

QTEST_MAIN(TVolFrameTest)
#include "TVolFrame_test.moc"
