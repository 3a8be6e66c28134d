#pragma once
// Draws a recording's outline above the position bar, the part already played shaded; a click asks to
// seek there. Shows a short text instead while the outline is not known.
//
// Threads: GUI thread.

#include <QWidget>

#include "client/ui/player/TWaveform.h"

namespace kovan::client {

class TWaveformView : public QWidget {
    Q_OBJECT
public:
    explicit TWaveformView(QWidget* parent = nullptr);

    void setPeaks(const TWaveformPeaks& peaks);
    void clear(const QString& text = {});
    // Played part, 0..1.
    void setPosition(double fraction);
    double position() const { return m_position; }
    bool hasPeaks() const { return !m_peaks.peaks.isEmpty(); }
    const TWaveformPeaks& peaks() const { return m_peaks; }

    QSize sizeHint() const override { return {400, 56}; }
    QSize minimumSizeHint() const override { return {100, 36}; }

signals:
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TWaveformPeaks m_peaks;
    QString m_text;
    double m_position = 0;
};

}  // namespace kovan::client
