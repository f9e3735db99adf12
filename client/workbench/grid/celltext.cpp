#include "client/workbench/grid/celltext.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace drovi {
namespace {

// Latin letters with ascenders and descenders, and Chinese: the line a row
// must hold, whichever fallback font draws the Chinese characters.
const QString kSample = QStringLiteral("Qgjy|国编疑");

// A pixel size below this is not made smaller to fit a width.
constexpr int kSmallestPixelSize = 8;

struct Line {
    qreal ascent = 0;
    qreal descent = 0;
    qreal width = 0;
};

// The line Qt lays out for the text, with the fallback fonts it picks.
Line Measure(const QFont& font, const QString& text) {
    QTextLayout layout(text.isEmpty() ? QStringLiteral(" ") : text, font);
    layout.setCacheEnabled(true);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return {};
    return {line.ascent(), line.descent(), text.isEmpty() ? 0 : line.naturalTextWidth()};
}

int PixelSizeOf(const QFont& font) {
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return std::max(1, QFontInfo(font).pixelSize());
}

QFont WithPixelSize(QFont font, int size) {
    font.setPixelSize(size);
    return font;
}

int LineHeight(const Line& line) {
    return static_cast<int>(std::ceil(line.ascent + line.descent));
}

}  // namespace

QFont FontForRow(const QFont& base, int lineHeight) {
    int size = PixelSizeOf(base);
    QFont font = WithPixelSize(base, size);
    while (size > 1 && LineHeight(Measure(font, kSample)) > lineHeight)
        font = WithPixelSize(base, --size);
    return font;
}

CellText FitCellText(const QFont& base, const QString& text, int maxWidth, int lineHeight) {
    CellText out;
    out.font = FontForRow(base, lineHeight);
    out.text = text;
    const int rowSize = PixelSizeOf(out.font);
    const int floor = std::min(rowSize, std::max(kSmallestPixelSize, rowSize * 3 / 4));
    Line line = Measure(out.font, text);
    for (int size = rowSize - 1; line.width > maxWidth && size >= floor; --size) {
        out.font = WithPixelSize(base, size);
        line = Measure(out.font, text);
    }
    if (line.width > maxWidth) {
        out.text = QFontMetrics(out.font).elidedText(text, Qt::ElideRight, std::max(0, maxWidth));
        line = Measure(out.font, out.text);
    }
    // Every text of a row stands on one baseline: the sample's, unless the
    // text's own line reaches further.
    const Line sample = Measure(out.font, kSample);
    out.ascent = std::max(sample.ascent, line.ascent);
    out.height = static_cast<int>(std::ceil(out.ascent + std::max(sample.descent, line.descent)));
    out.width = static_cast<int>(std::ceil(line.width));
    return out;
}

void DrawCellText(QPainter& painter, const CellText& text, int x, int y) {
    if (text.text.isEmpty())
        return;
    painter.setFont(text.font);
    painter.drawText(QPointF(x, y + text.ascent), text.text);
}

}  // namespace drovi
