/*
 * Builds the outline of a recording from a WAVE file and keeps one per record. compute reads mono
 * 16-bit samples and keeps, for each of a fixed number of equal slices, the largest absolute
 * sample scaled to 0..1. TWaveformCache::request runs compute on the global thread pool and posts
 * the result back to the GUI thread. There the record moves from m_pending into m_known on
 * success, and ready or failed is emitted.
 */
#include "client/ui/player/TWaveform.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/audio/WaveReader.h"

namespace kovan::client {

std::optional<TWaveformPeaks> TWaveform::compute(const QString& path, int slices, QString* error) {
    kovan::audio::WaveReader reader;
    if (!reader.open(QFile::encodeName(path).toStdString())) {
        if (error) *error = QString::fromStdString(reader.errorText());
        return std::nullopt;
    }
    const auto& info = reader.info();
    TWaveformPeaks out;
    // Fewer than one slice is raised to one, so the last-slice bound below is never negative.
    slices = std::max(1, slices);
    out.peaks.fill(0.0f, slices);
    const std::uint64_t frames = info.frames;
    // A zero sample rate leaves seconds at 0. A file with no frames returns the all-zero outline
    // without reading.
    out.seconds = info.sampleRate ? static_cast<double>(frames) / info.sampleRate : 0;
    if (frames == 0) return out;

    std::vector<std::int16_t> buffer(16384);
    std::uint64_t at = 0;
    for (;;) {
        const std::size_t n = reader.readMono(buffer);
        if (n == 0) break;
        for (std::size_t i = 0; i < n; ++i, ++at) {
            // A reader may deliver a block more than it announced; it counts to the last slice.
            const auto slice = static_cast<int>(std::min<std::uint64_t>(at * slices / frames, slices - 1));
            // Dividing by 32768 maps -32768 to exactly 1.0 and 32767 to just under it.
            const float v = static_cast<float>(std::abs(static_cast<int>(buffer[i]))) / 32768.0f;
            if (v > out.peaks[slice]) out.peaks[slice] = v;
        }
    }
    return out;
}

TWaveformCache::TWaveformCache(QObject* parent) : QObject(parent) {}

TWaveformCache::~TWaveformCache() {
    // Work still running delivers into a QPointer that is null by then.
}

const TWaveformPeaks* TWaveformCache::find(int recordId) const {
    const auto it = m_known.constFind(recordId);
    return it == m_known.constEnd() ? nullptr : &it.value();
}

void TWaveformCache::request(int recordId, const QString& path, bool removeFile) {
    // A repeated request still removes its file when removeFile is set, so temporary copies from
    // repeated fetches do not pile up.
    if (m_known.contains(recordId) || m_pending.contains(recordId)) {
        if (removeFile) QFile::remove(path);
        return;
    }
    // The record is marked pending before the work starts, so a second request while it runs is
    // turned away.
    m_pending.insert(recordId, true);
    QPointer<TWaveformCache> self(this);
    // The path and flags are captured by value because the lambda runs on another thread after
    // this call returns.
    QThreadPool::globalInstance()->start([self, recordId, path, removeFile] {
        QString error;
        auto peaks = TWaveform::compute(path, TWaveform::kDefaultSlices, &error);
        if (removeFile) QFile::remove(path);
        // Delivered through the application object: the cache may be gone by now, which only the GUI
        // thread can tell.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, recordId, peaks = std::move(peaks), error] {
                if (!self) return;
                self->m_pending.remove(recordId);
                if (peaks) {
                    self->m_known.insert(recordId, *peaks);
                    emit self->ready(recordId);
                } else {
                    emit self->failed(recordId, error);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kovan::client
