#pragma once
// The player page: one recorded call streamed from the service and played on this PC, with the record's
// details, play/pause/stop, the position bar with seeking, elapsed and total time, the volume control,
// and an outline of the whole recording above the bar (the played part shaded; a click seeks there).
// Created by the results frame, which deletes it.
//
// Threads: GUI thread.

#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "common/model/TKytRecord.h"

class QLabel;
class QSlider;
class QToolButton;

namespace kovan::client {

class TFormMain;
class TGlobalObjects;
class TRecordFetcher;
class TVolFrame;
class TWaveformCache;
class TWaveformView;

class TFramePlayer : public QWidget {
    Q_OBJECT
public:
    TFramePlayer(TFormMain& main, TGlobalObjects& objects, TRecordFetcher& fetcher);
    ~TFramePlayer() override;

    // Fetches the record, starts playing it and brings the player page to the front.
    void playRecord(std::int32_t id);

    void PlayClick();
    void btPauseClick();
    void btStopClick();
    // Seeks to a place of the recording, 0..1 (the outline's clicks; the bar's go through its position).
    void seekTo(double fraction);

    std::int32_t recordId() const { return m_id; }
    bool paused() const { return m_paused; }
    std::int64_t totalBytes() const { return m_total; }
    std::int64_t bytesPerSecond() const { return m_rate; }
    TWaveformView* waveform() const { return m_waveform; }
    TWaveformCache* waveformCache() const { return m_cache; }
    TVolFrame* volumeFrame() const { return m_volume; }

    QLabel *lblFileName = nullptr, *lblDate = nullptr, *lblTime = nullptr, *lblNumber = nullptr,
           *lblPBName = nullptr, *lblNote = nullptr, *lblStreamPos = nullptr, *lblStreamLength = nullptr;
    QSlider* PlaybackPos = nullptr;
    QToolButton *btPlay = nullptr, *btPause = nullptr, *btStop = nullptr;
    QWidget* PnlVolume = nullptr;

    // "hh:nn:ss" of a byte count at the stream's rate.
    static QString timeOfBytes(std::int64_t bytes, std::int64_t rate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void progress(int position);
    void streamEnded();
    void PlaybackPosChange(int position);
    void loadWaveform();

    TFormMain& m_main;
    TGlobalObjects& m_objects;
    TRecordFetcher& m_fetcher;
    QPointer<QWidget> m_pageHint;
    kovan::TKytRecord m_record;
    std::int32_t m_id = 0;
    std::int64_t m_total = 0;
    std::int64_t m_rate = 0;
    bool m_paused = false;
    bool m_seekArmed = false;
    TVolFrame* m_volume = nullptr;
    TWaveformView* m_waveform = nullptr;
    TWaveformCache* m_cache = nullptr;
};

}  // namespace kovan::client
