/*
 * Runs one device's reading: opens the device on the bus, then either hands it to the shared
 * poller, whose steps arrive in pollStep(), or runs a thread of its own through run() and
 * readLoop(), which block in fillBuffer() until a batch of bytes waits. Both paths put the bytes
 * into the receive buffer, let the frame processor consume whole frames and hand the channels'
 * finished blocks on in deliverBatch(). Channels are created and removed by SetChannelCount(); a
 * failing channel is swapped by RestartChannel(), and the old one is freed later on the reading
 * side. finish() removes the channels and closes the device when reading ends, and the
 * IReaderContext methods give the frame processor and commander the settings, clients, logs and
 * device writes.
 */
#include "service/device/TMainBuffer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/platform/MessageQueue.h"
#include "common/platform/ThreadPriority.h"
#include "service/channel/TBlockWorkers.h"
#include "service/channel/TChannel.h"
#include "service/device/EDevFail.h"
#include "service/device/Texts.h"
#include "service/host/TMainThread.h"

namespace kovan {

// The device is opened at once; a suspended reader waits for resume(). If opening fails, the
// handle stays kNoDevice and resume() starts a thread of its own rather than using the poller.
TMainBuffer::TMainBuffer(TMainThread& main, DeviceBus& bus, std::string ftdiSerial, bool suspended,
                         TDevicePoller* poller, TBlockWorkers* workers)
    : m_main(main),
      m_bus(bus),
      m_ftdiSerial(std::move(ftdiSerial)),
      m_created(std::chrono::system_clock::now()),
      m_poller(poller),
      m_workers(workers),
      m_commander(*this, m_flags),
      m_frames(*this, m_flags, m_commander),
      m_buffer(std::make_unique<TReceiveBuffer>()) {
    open();
    if (!suspended) resume();
}

TMainBuffer::~TMainBuffer() {
    // Called first, so a running thread or a pending poll step sees the end before anything is
    // waited for.
    terminate();
    // release() waits out a step in progress, and the poller calls endPolling() inside that step,
    // so when release() returns false, m_thread already holds the thread running finish(), which
    // the join below waits for.
    if (m_polled && m_poller->release(this)) {
        // Still on the poller (it had not stepped the device since it was asked to end): ended here.
        if (m_pollStarted)
            finish();
        else
            closeDevice();
    } else if (m_thread.joinable()) {
        m_thread.join();
    } else {
        // Never started: nothing but the device to close.
        closeDevice();
    }
    freeRetiredChannels();
    // Channels are removed by the thread on its way out; a reader that never ran has none.
    for (auto& slot : m_channels) {
        // Each slot is emptied as it is taken, so channel() returns null rather than a deleted
        // channel.
        TChannel* ch = slot.exchange(nullptr);
        if (ch == nullptr) continue;
        m_main.channelList().remove(static_cast<ILiveChannel*>(ch));
        destroyChannel(ch);
    }
}

void TMainBuffer::resume() {
    // Already running, on a thread or on the poller: nothing to do.
    if (m_thread.joinable() || m_polled) return;
    // The poller is used only when there is one, the device is open and its bus keeps receiving
    // while nobody reads; otherwise the reader blocks on a thread of its own.
    if (m_poller != nullptr && m_handle != kNoDevice && m_bus.keepsReceiving(m_handle)) {
        m_polled = true;
        m_poller->add(this);
        return;
    }
    m_thread = std::jthread([this] { run(); });
}

void TMainBuffer::terminate() {
    m_terminated = true;
    // On the poller the device is woken, so the step that sees m_terminated and ends it comes at
    // once.
    if (m_polled) m_poller->wake(this);
}

void TMainBuffer::open() {
    // Reopening closes the old handle first.
    if (m_handle != kNoDevice) closeDevice();
    if (m_bus.openBySerial(m_ftdiSerial, m_handle) != DeviceStatus::Ok) {
        m_handle = kNoDevice;
        return;
    }
    m_frames.clearChannelsReady();
    // The settings are applied with kOpenPause between them, and the purge after the reset drops
    // whatever arrived before the device was set up.
    std::this_thread::sleep_for(kOpenPause);
    m_bus.setTimeouts(m_handle, kReadTimeoutMs, kWriteTimeoutMs);
    m_bus.setUsbParameters(m_handle, kInTransferSize, kOutTransferSize);
    std::this_thread::sleep_for(kOpenPause);
    m_bus.resetDevice(m_handle);
    std::this_thread::sleep_for(kOpenPause);
    m_bus.purge(m_handle, kPurgeRx | kPurgeTx);
    m_bus.setEventNotification(m_handle, kEventRxChar);
}

void TMainBuffer::closeDevice() {
    // Does nothing once the handle is kNoDevice, so open(), finish() and the destructor may each
    // call it.
    if (m_handle == kNoDevice) return;
    m_bus.resetDevice(m_handle);
    m_bus.purge(m_handle, kPurgeRx | kPurgeTx);
    m_bus.close(m_handle);
    m_handle = kNoDevice;
}

void TMainBuffer::run() {
    raiseThreadPriority(kReaderNice, "kovan-reader");
    // On its own thread start() runs before the first read; on the poller it runs in the first
    // step.
    start();
    try {
        readLoop();
    } catch (const std::exception& e) {
        reportFailure(e);
    }
    // Reached after a normal end or a reported std::exception, so the channels are removed and the
    // device is closed in both cases.
    m_stopped = true;
    finish();
}

void TMainBuffer::start() {
    logEvent(devicetext::kDeviceOpened);
    m_buffer->reset();
    m_frames.restart();
}

void TMainBuffer::reportFailure(const std::exception& e) {
    // A bus failure (EDevFail) is logged as a lost connection together with the device serial; any
    // other error gets the generic device-error text.
    if (dynamic_cast<const EDevFail*>(&e) != nullptr) {
        char line[512];
        std::snprintf(line, sizeof line, devicetext::kConnectionLost, deviceSerialText().c_str(), e.what());
        logError(line);
    } else {
        logError(std::string(devicetext::kDeviceError) + e.what());
    }
}

void TMainBuffer::finish() {
    try {
        // Caught so that a failing channel removal still lets the device close and the closed
        // event be logged.
        SetChannelCount(0);
    } catch (const std::exception& e) {
        logError(std::string(devicetext::kDeviceError) + e.what());
    }
    freeRetiredChannels();
    closeDevice();
    // Set here too, for an end that came from a failure rather than from terminate().
    m_terminated = true;
    logEvent(devicetext::kDeviceClosed);
}

bool TMainBuffer::pollStep(Clock::time_point now, Clock::time_point& nextDue) {
    try {
        // The first step does what run() does at its start, on the poller's thread.
        if (!m_pollStarted) {
            m_pollStarted = true;
            start();
        }
        // Returning false makes the poller call endPolling(), which finishes on a thread of its
        // own.
        if (m_terminated) return false;
        if (m_hasRetired) freeRetiredChannels();
        std::uint32_t count = 0;
        if (m_bus.queueStatus(m_handle, count) != DeviceStatus::Ok) throw EDevFail(devicetext::kStatusFailed);
        if (m_commander.commandsEnabled()) m_commander.commandStep();
        const bool received = count > 0;
        // What waits is read in pieces the buffer takes, each processed before the next is read.
        while (count > 0 && !m_terminated) {
            m_buffer->compact();
            const std::span<std::uint8_t> space =
                m_buffer->writeSpace(std::min<std::uint32_t>(count, TReceiveBuffer::kMaxRead));
            std::uint32_t got = 0;
            if (m_bus.read(m_handle, space, got) != DeviceStatus::Ok) throw EDevFail(devicetext::kReadFailed);
            // The bus's count is believed only up to the space that was given.
            got = std::min<std::uint32_t>(got, static_cast<std::uint32_t>(space.size()));
            // A read that delivered nothing ends this step's reading; the rest is read in the next
            // step.
            if (got == 0) break;
            m_buffer->commit(got);
            // min keeps count from wrapping when more came than the status reported.
            count -= std::min(count, got);
            processFrames();
        }
        // Blocks are handed on once per step, after every piece read in it has been processed.
        const bool live = deliverBatch();
        std::uint32_t waitMs = kIdleWaitMs;  // nothing came: look again soon, as a waiting reader would
        // A transfer's pace wins over received data, and received data wins over the idle wait.
        if (m_commander.action() != daNone || m_commander.sending())
            waitMs = kEventWaitMs;  // a transfer writes one packet per step
        else if (received)
            waitMs = live ? kLiveBatchLatencyMs : kBatchLatencyMs;
        nextDue = now + std::chrono::milliseconds(waitMs);
        // Also false when terminate() came during the step.
        return !m_terminated;
    } catch (const std::exception& e) {
        reportFailure(e);
        // Any failure ends the polling; finish() then runs from endPolling().
        return false;
    }
}

void TMainBuffer::endPolling() {
    m_stopped = true;
    // finish() may wait up to kRemovalWait for the channels' removal, so it is moved off the
    // poller's thread; the destructor joins this thread.
    m_thread = std::jthread([this] { finish(); });
}

void TMainBuffer::processFrames() {
    // A frame is taken only while at least a frame length plus kMarkBytes waits; a frame that just
    // created the channels returns 0 and is processed again on the next turn.
    while (!m_terminated && m_buffer->available() >= m_frames.frameLength() + kMarkBytes)
        m_buffer->consume(m_frames.processFrame(m_buffer->unread()));
}

void TMainBuffer::readLoop() {
    while (!m_terminated) {
        fillBuffer();
        while (m_buffer->available() > 0 && !m_terminated) {
            // Returns at once while a frame length plus kMarkBytes is buffered and blocks for more
            // when not, so processFrame() is always given fresh bytes after it has asked for more.
            fillBuffer();
            m_buffer->consume(m_frames.processFrame(m_buffer->unread()));
        }
    }
}

void TMainBuffer::fillBuffer() {
    // When terminated it returns without reading, and readLoop()'s conditions then end the loop.
    if (m_buffer->available() >= m_frames.frameLength() + kMarkBytes || m_terminated) return;
    // While the stream flows the frame loop never runs dry, so replaced channels are freed here.
    if (m_hasRetired) freeRetiredChannels();
    // Finished blocks are handed on before the reader blocks for the next batch.
    const bool live = deliverBatch();
    m_buffer->compact();
    const auto batchBytes =
        static_cast<std::uint32_t>((live ? kLiveBatchFrames : kBatchFrames) * m_frames.frameLength());
    const std::uint32_t latencyMs = live ? kLiveBatchLatencyMs : kBatchLatencyMs;
    std::uint32_t count = 0;
    bool batchDue = false;
    for (;;) {
        if (m_bus.queueStatus(m_handle, count) != DeviceStatus::Ok) throw EDevFail(devicetext::kStatusFailed);
        if (m_commander.commandsEnabled()) m_commander.commandStep();
        // Leaves with a full batch, or with any bytes once the previous wait returned true; a wait
        // that left nothing loops again.
        if (count >= batchBytes || (count > 0 && batchDue)) break;
        if (m_terminated) return;
        if (m_commander.action() != daNone || m_commander.sending()) {
            // A transfer writes one packet per poll: keep polling at the transfer's pace.
            batchDue = m_bus.waitForData(m_handle, kEventWaitMs);
        } else {
            batchDue = m_bus.waitForBatch(m_handle, batchBytes, latencyMs, kIdleWaitMs);
        }
    }
    // One read takes at most kMaxRead; the rest stays on the bus for the next call.
    count = std::min<std::uint32_t>(count, TReceiveBuffer::kMaxRead);
    const std::span<std::uint8_t> space = m_buffer->writeSpace(count);
    std::uint32_t received = 0;
    if (m_bus.read(m_handle, space, received) != DeviceStatus::Ok) throw EDevFail(devicetext::kReadFailed);
    m_buffer->commit(std::min<std::size_t>(received, space.size()));
}

bool TMainBuffer::deliverBatch() {
    bool live = false;
    bool scheduled = false;
    // The inputs take turns at being handed over first: the level of a window goes to the loudest block
    // processed first, so neither input's level may always come second.
    m_firstInput = (m_firstInput + 1) % kMaxChannels;
    // Example: with m_firstInput 1 the order is 1, 2, and so on, wrapping round to 0 last.
    for (int k = 0; k < kMaxChannels; ++k) {
        const int i = (m_firstInput + k) % kMaxChannels;
        if (TChannel* ch = channel(i)) {
            const bool listened = ch->listenedLive();
            // Without workers each channel runs its own thread (createChannel() makes it threaded)
            // and is only told that a batch came.
            if (m_workers == nullptr) {
                ch->batchDelivered();
            } else if (ch->hasReadyBlocks()) {
                m_workers->schedule(ch, listened);
                scheduled = true;
            }
            // Any listened channel makes the whole device live, which selects the shorter batch
            // and latency.
            live = live || listened;
        }
    }
    // On the poller the workers are woken once for the whole round, unless a live listener waits.
    if (scheduled && (!m_polled || live)) m_workers->wakeForRound();
    return live;
}

void TMainBuffer::deviceInfo(int position, TZelDevice& d) const {
    d.setId(position);
    d.ftdiSerial = m_ftdiSerial;
    // Read from the flags' atomics, which the reading side writes.
    d.inputs = m_flags.inputs.load();
    d.deviceSerial = m_flags.deviceSerialText();
    d.firmware = m_flags.firmware.load();
    d.slot11 = m_flags.slot11.load();
}

bool TMainBuffer::RequestDeviceAction(TChannel* channel, const std::string& text, TDeviceAction action) {
    // False when the channel or its device is missing; otherwise the channel's device answers.
    if (channel == nullptr || channel->device() == nullptr) return false;
    return channel->device()->RequestDeviceAction(text, action);
}

void TMainBuffer::RequestPlaybackStop(TChannel* channel) {
    if (channel != nullptr && channel->device() != nullptr) channel->device()->RequestPlaybackStop();
}

TChannel* TMainBuffer::channel(int index) const {
    // Read without m_channelsLock; null outside 0 to kMaxChannels - 1 or for an empty slot.
    if (index < 0 || index >= kMaxChannels) return nullptr;
    return m_channels[static_cast<std::size_t>(index)].load();
}

TChannel* TMainBuffer::createChannel(int index) {
    TChannelOptions options;
    options.threaded = m_workers == nullptr;
    // Channels are numbered from 1; the callback passes a failing channel to RestartChannel().
    return new TChannel(this, m_main, index + 1, m_ftdiSerial, [this](TChannel* ch) { RestartChannel(ch); },
                        options);
}

void TMainBuffer::destroyChannel(TChannel* channel) {
    if (m_workers != nullptr) m_workers->forget(channel);
    delete channel;
}

void TMainBuffer::SetChannelCount(int count) {
    // A count above kMaxChannels creates kMaxChannels channels, and a negative count removes them
    // all.
    count = std::clamp(count, 0, kMaxChannels);
    std::unique_lock g(m_channelsLock);
    const int current = m_channelCount;
    if (count > current) {
        // New channels are marked present and listed before their slots are filled; the message is
        // posted only after the lock has been released.
        for (int i = current; i < count; ++i) {
            TChannel* ch = createChannel(i);
            ch->properties().present = 1;
            m_main.channelList().add(static_cast<ILiveChannel*>(ch));
            m_channels[static_cast<std::size_t>(i)] = ch;
        }
        m_channelCount = count;
        g.unlock();
        m_main.post(WM_CHANNELS_ADDED, 0, Message::fromPointer(this));
        return;
    }
    if (count == current) return;

    // Reset before the message goes out, so the wait below counts only from this removal.
    m_removal.reset();
    std::vector<TChannel*> removed;
    for (int i = count; i < current; ++i) {
        // Emptied first, so channel() and channelAt() return null for it from now on.
        TChannel* ch = m_channels[static_cast<std::size_t>(i)].exchange(nullptr);
        if (ch == nullptr) continue;
        ch->properties().present = 0;
        // Each channel is told to end and dropped from the workers before any waiting starts.
        ch->terminate();
        if (m_workers != nullptr) m_workers->forget(ch);
        removed.push_back(ch);
    }
    {
        // All removed channels leave the list under one hold of its lock.
        auto listLock = m_main.channelList().lockList();
        for (TChannel* ch : removed) m_main.channelList().remove(static_cast<ILiveChannel*>(ch));
    }
    m_channelCount = count;
    // Not held while waiting: a failing channel's RestartChannel() must be able to find that its channel
    // is gone before the channel's thread is waited for.
    g.unlock();
    m_main.post(WM_CHANNELS_REMOVED, 0, Message::fromPointer(this));
    // Waits at most kRemovalWait, then deletes the channels whether or not the wait was ended
    // early.
    m_removal.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kRemovalWait));
    for (TChannel* ch : removed) destroyChannel(ch);
}

void TMainBuffer::RestartChannel(TChannel* channel) {
    logError(std::string(devicetext::kRestartingChannel) + channel->name());
    std::lock_guard g(m_channelsLock);
    int index = -1;
    // Only active slots are searched; a channel that SetChannelCount() has already taken out is
    // not found and is left to that removal.
    for (int i = 0; i < m_channelCount; ++i) {
        if (m_channels[static_cast<std::size_t>(i)].load() == channel) index = i;
    }
    if (index < 0) return;
    TChannel* fresh = createChannel(index);
    fresh->properties().present = 1;
    {
        // The old channel is swapped for the new one under one hold of the list lock.
        auto listLock = m_main.channelList().lockList();
        m_main.channelList().remove(static_cast<ILiveChannel*>(channel));
        m_main.channelList().add(static_cast<ILiveChannel*>(fresh));
    }
    m_channels[static_cast<std::size_t>(index)] = fresh;
    // The old channel's thread is ending (it called us); the reader thread frees it.
    m_retired.push_back(channel);
    // Set under m_channelsLock; the reading side tests it without the lock, and
    // freeRetiredChannels() then takes the list under it.
    m_hasRetired = true;
}

void TMainBuffer::freeRetiredChannels() {
    std::vector<TChannel*> retired;
    {
        std::lock_guard g(m_channelsLock);
        // Swapped out under the lock and deleted after it, so RestartChannel() is not held up
        // while channels are deleted.
        retired.swap(m_retired);
        m_hasRetired = false;
    }
    for (TChannel* ch : retired) destroyChannel(ch);
}

// ---- IReaderContext ----

IDeviceChannel* TMainBuffer::channelAt(int index) {
    if (index < 0 || index >= kMaxChannels) return nullptr;
    return m_channels[static_cast<std::size_t>(index)].load();
}

int TMainBuffer::cidType() {
    return m_main.cidType();
}

bool TMainBuffer::listenLine() {
    // Each setting is read under the settings lock; the strings below are returned as copies made
    // under it.
    std::lock_guard g(m_main.generalParmsLock());
    return m_main.generalParms().LISTEN_LINE;
}

int TMainBuffer::minRecordLength() {
    std::lock_guard g(m_main.generalParmsLock());
    return m_main.generalParms().MIN_RECORD_LENGTH;
}

std::string TMainBuffer::greetingFile() {
    std::lock_guard g(m_main.generalParmsLock());
    return m_main.generalParms().TSFILE;
}

std::string TMainBuffer::warningFile() {
    std::lock_guard g(m_main.generalParmsLock());
    return m_main.generalParms().WARNINGFILE;
}

std::string TMainBuffer::dataFolder() {
    std::lock_guard g(m_main.generalParmsLock());
    return m_main.generalParms().dataFolder;
}

void TMainBuffer::setLine1Voltage(int volts) {
    m_main.levels().line1Voltage = volts;
}

void TMainBuffer::notifyClients(int code, const std::string& text) {
    // Dropped when there is no client server.
    if (IClientServer* server = m_main.clientServer()) server->sendToAll(code, text);
}

void TMainBuffer::saveProperties(TChannelProperties& props) {
    m_main.channelPropertyList().update(this, props);
}

void TMainBuffer::logEvent(const std::string& text) {
    m_main.logger().event(text);
}
void TMainBuffer::logError(const std::string& text) {
    m_main.logger().error(text);
}
void TMainBuffer::logDebug(const std::string& text) {
    m_main.logger().debug(text);
}

std::int64_t TMainBuffer::tickMs() {
    using namespace std::chrono;
    // The + 1 keeps a tick taken at the clock's epoch from equalling 0, which m_manualOnTick uses
    // for "not set".
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

DeviceStatus TMainBuffer::writeDevice(std::span<const std::uint8_t> bytes) {
    std::uint32_t written = 0;
    // The written count is not checked; only the bus status is returned.
    return m_bus.write(m_handle, bytes, written);
}

}  // namespace kovan
