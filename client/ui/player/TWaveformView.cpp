/*
 * Paints a stored outline as one vertical bar per pixel column inside a 1-pixel border. The played
 * part is shaded and drawn in the highlight colour, and a darker line marks the play position. A
 * left click emits seekRequested with a 0..1 fraction of the width. Until setPeaks, or after
 * clear, only the given text is shown, centred.
 */
#include "client/ui/player/TWaveformView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kovan::client {

TWaveformView::TWaveformView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Waveform"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Dinlemek istediğiniz yere tıklayın"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TWaveformView::setPeaks(const TWaveformPeaks& peaks) {
    m_peaks = peaks;
    m_text.clear();
    update();
}

void TWaveformView::clear(const QString& text) {
    m_peaks = {};
    m_text = text;
    update();
}

void TWaveformView::setPosition(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Changes under 1e-6 skip the repaint, because progress calls this on every position report.
    if (std::abs(fraction - m_position) < 1e-6) return;
    m_position = fraction;
    update();
}

void TWaveformView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    const QPalette& pal = palette();
    p.fillRect(r, pal.color(QPalette::Base));
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(r);
    if (m_peaks.peaks.isEmpty()) {
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(r, Qt::AlignCenter, m_text);
        return;
    }
    // w is the drawable width inside the border and is at least 1, so the column mapping below
    // never divides by zero.
    const int w = std::max(1, r.width() - 1);
    const double mid = r.top() + r.height() / 2.0;
    const double half = (r.height() - 4) / 2.0;
    // The play mark's x: a position of 0.25 with w 400 lands 100 pixels right of the inner left
    // edge.
    const int playedX = r.left() + 1 + static_cast<int>(std::lround(m_position * w));
    p.fillRect(QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(playedX, r.bottom() - 1)),
               pal.color(QPalette::Highlight).lighter(170));
    const QColor played = pal.color(QPalette::Highlight);
    const QColor ahead = pal.color(QPalette::Text);
    const int n = m_peaks.peaks.size();
    // Scaled to the loudest place, so a quiet line still shows its shape.
    float loudest = 0;
    for (float v : m_peaks.peaks) loudest = std::max(loudest, v);
    // With a loudest value of 0.5 the scale is 1.9, so the loudest column fills 95% of half the
    // height. Near-silent outlines at 0.001 or below keep scale 1, so noise is not blown up.
    const double scale = loudest > 0.001f ? 0.95 / loudest : 1.0;
    for (int x = 0; x < w; ++x) {
        // Every column shows the loudest slice it covers.
        const int from = static_cast<int>(static_cast<qint64>(x) * n / w);
        const int to = std::max(from + 1, static_cast<int>(static_cast<qint64>(x + 1) * n / w));
        float peak = 0;
        for (int i = from; i < to && i < n; ++i) peak = std::max(peak, m_peaks.peaks[i]);
        // A floor of half a pixel keeps silent columns visible as a thin line.
        const double h = std::max(0.5, peak * scale * half);
        const int px = r.left() + 1 + x;
        p.setPen(px <= playedX ? played : ahead);
        p.drawLine(QPointF(px, mid - h), QPointF(px, mid + h));
    }
    p.setPen(pal.color(QPalette::Highlight).darker(150));
    p.drawLine(playedX, r.top() + 1, playedX, r.bottom() - 1);
}

void TWaveformView::mousePressEvent(QMouseEvent* event) {
    // Without an outline there is nothing to seek to, so the click goes to the base class.
    if (event->button() != Qt::LeftButton || m_peaks.peaks.isEmpty()) return QWidget::mousePressEvent(event);
    // The 1 and 2 pixel offsets remove the border, so the first and last inner pixels map to 0 and
    // 1.
    const double w = std::max(1, width() - 2);
    emit seekRequested(std::clamp((event->position().x() - 1) / w, 0.0, 1.0));
}

}  // namespace kovan::client
