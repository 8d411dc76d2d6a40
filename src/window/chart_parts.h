// What the chart's files share: the satellite groups' names and colours, the
// row ticker of the records axis and a pane's parts.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <array>
#include <cmath>
#include <limits>

#include "decoding/channel_catalogue.h"
#include "decoding/display_text.h"
#include "analysis/passes.h"

namespace qb2 {
namespace chart_parts {

inline constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// Colours told apart also by colour-blind eyes (Okabe and Ito), then grey for
// a satellite number outside 1..4.
inline const QColor kGroupColours[] = {QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115), QColor(204, 121, 167),
                                QColor(150, 150, 150)};
// A hidden satellite's legend entry.
inline const QColor kHiddenGrey(200, 200, 200);
inline const QColor kHiddenText(160, 160, 160);
// Limit bands behind the data.
inline const QColor kRedBand(230, 0, 0, 38);
inline const QColor kAmberBand(255, 165, 0, 46);

inline const CatalogueTexts& Texts() {
  static const CatalogueTexts texts;
  return texts;
}

// A satellite group's name in the legend and tooltips.
inline QString GroupName(int group) {
  if (group == kOtherSatellite) return QStringLiteral("other");
  return QString::fromStdString(DisplayText(group + 1, DisplayKind::SatelliteName, ".").value_or(""));
}

inline DisplayKind KindOf(int channel) {
  return channel >= 0 && channel < kChannelCount ? ChannelCatalogue()[static_cast<std::size_t>(channel)].display
                                                 : DisplayKind::TwoDecimals;
}

// A point's disc, 5 pixels across, drawn once per colour.
inline QPixmap DiscPixmap(const QColor& colour) {
  static QHash<QRgb, QPixmap> discs;
  QPixmap& disc = discs[colour.rgba()];
  if (disc.isNull()) {
    disc = QPixmap(7, 7);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0.75, 0.75, 5.5, 5.5));
  }
  return disc;
}

}  // namespace chart_parts

// Ticks and labels on whole rows: every k-th row from row 1, k fixed or, while
// the axis chooses its own spacing, as small as keeps the labels apart.
class RowTicker : public QCPAxisTicker {
 public:
  const QVector<QString>* labels = nullptr;
  int fixedStep = 0;  // 0: automatic
  int rowCount = 0;
  double axisPixels = 600;
  double labelPixels = 60;

  int StepFor(const QCPRange& range) const {
    if (fixedStep > 0) return fixedStep;
    const double pixelsPerRow = axisPixels / std::max(1.0, range.size());
    return std::max(1, static_cast<int>(std::ceil(labelPixels / std::max(1e-9, pixelsPerRow))));
  }

  QVector<double> Rows(const QCPRange& range) const {
    QVector<double> rows;
    const int k = StepFor(range);
    const int first = std::max(1, static_cast<int>(std::ceil(range.lower)));
    const int last = std::min(rowCount, static_cast<int>(std::floor(range.upper)));
    int r = 1 + ((first - 1 + k - 1) / k) * k;
    for (; r <= last; r += k) rows.push_back(r);
    return rows;
  }

 protected:
  QVector<double> createTickVector(double, const QCPRange& range) override { return Rows(range); }
  int getSubTickCount(double) override { return 0; }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    const int row = static_cast<int>(std::lround(tick));
    return labels != nullptr ? labels->value(row - 1) : QString();
  }
};

// One pane: its axis rect under a header of title and statistics, one bar,
// line and point series per satellite group, the limit bands and the mark of
// the shown record.
struct ChartPane {
  QCPAxisRect* rect = nullptr;
  QCPAxis* x = nullptr;
  QCPAxis* y = nullptr;
  QCPLayoutGrid* header = nullptr;
  QCPTextElement* title = nullptr;
  QCPTextElement* stats = nullptr;
  std::array<QCPBars*, kSatelliteGroups> bars{};
  std::array<QCPGraph*, kSatelliteGroups> lines{};
  std::array<QCPGraph*, kSatelliteGroups> points{};
  std::array<QCPItemRect*, 4> bands{};  // red low, amber low, amber high, red high
  QCPItemRect* marker = nullptr;
  int channel = -1;
};

}  // namespace qb2
