#pragma once
// The outline of a whole recording for the player: the loudest sample of each of a fixed number of equal
// slices, 0..1 of full scale. Computed from the recording's file (any WAVE the shared reader decodes,
// GSM 6.10 above all) on a pool thread; results are kept per record so playing a record again draws at
// once.
//
// Threads: compute() runs anywhere; TWaveformCache lives on the GUI thread and delivers there.

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

namespace kovan::client {

struct TWaveformPeaks {
    QVector<float> peaks;  // one per slice, 0..1
    double seconds = 0;    // length of the recording
};

class TWaveform {
public:
    static constexpr int kDefaultSlices = 800;
    // nullopt (with the reason in *error) when the file cannot be decoded.
    static std::optional<TWaveformPeaks> compute(const QString& path, int slices = kDefaultSlices,
                                                 QString* error = nullptr);
};

class TWaveformCache : public QObject {
    Q_OBJECT
public:
    explicit TWaveformCache(QObject* parent = nullptr);
    ~TWaveformCache() override;

    const TWaveformPeaks* find(int recordId) const;
    // Starts computing the outline of `path` for the record unless it is known or on its way; `ready` or
    // `failed` follows on the GUI thread. The file is removed afterwards when `removeFile` is set.
    void request(int recordId, const QString& path, bool removeFile);
    bool pending(int recordId) const { return m_pending.contains(recordId); }

signals:
    void ready(int recordId);
    void failed(int recordId, const QString& error);

private:
    QHash<int, TWaveformPeaks> m_known;
    QHash<int, bool> m_pending;
};

}  // namespace kovan::client
