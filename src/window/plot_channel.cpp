#include "window/channel_chart.h"

#include "window/chart_parts.h"
#include "decoding/stamp_time.h"

namespace qb2 {

using namespace chart_parts;

QString RowLabelOf(const std::string& stamp) {
  if (stamp.size() < 12) return {};
  return QString::fromLatin1(stamp.substr(11, 8));
}

QString ChannelTitle(int channel) {
  if (channel < 0 || channel >= kChannelCount) return {};
  const auto i = static_cast<std::size_t>(channel);
  const QString caption = QString::fromLatin1(Texts().captions[i]);
  const QString unit = QString::fromLatin1(Texts().units[i]);
  return unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")");
}

void ShapeRows(ChannelChart& chart, bool bars, int rowCount) {
  chart.SetChartType(bars ? ChannelChart::kBar2d : ChannelChart::kLine2d);
  chart.SetFirstSeriesWidth(bars ? 1 : 50);
  if (rowCount > 100) {
    const int k = static_cast<int>(std::nearbyint(rowCount / 50.0));  // halves to even
    chart.SetCategoryAuto(false);
    chart.SetDivisionsPerTick(k);
    chart.SetDivisionsPerLabel(k);
  }
  chart.SetRowCount(rowCount);
}

void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel) {
  ShapeRows(chart, bars, recordCount);
  const auto ch = static_cast<std::size_t>(channel);
  for (int r = 1; r <= recordCount; ++r) {
    const TelemetryRecord& record = table[r];
    chart.SetRow(r);
    chart.SetColumn(1);
    chart.SetData(ch < record.Values.size() ? record.Values[ch] : 0.0);
    chart.SetRowLabel(RowLabelOf(record.Stamp));
  }
  const int rows = std::max(0, recordCount);
  QVector<int> satellites(rows);
  QVector<double> times(rows);
  const auto satelliteChannel = static_cast<std::size_t>(SatelliteChannel());
  for (int r = 1; r <= rows; ++r) {
    satellites[r - 1] = static_cast<int>(table[r].Values[satelliteChannel]);
    const auto seconds = StampUtcSeconds(table[r].Stamp);
    times[r - 1] = seconds ? static_cast<double>(*seconds) : kNoTime;
  }
  chart.SetRowSatellites(std::move(satellites));
  chart.SetRowTimes(std::move(times));
  chart.SetFirstChannel(channel);
}

void PlotChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                  const QVector<int>& channels) {
  if (channels.isEmpty()) return;
  PlotChannel(chart, bars, table, recordCount, channels.front());
  QVector<FurtherPane> further;
  for (qsizetype p = 1; p < channels.size() && p < kMaxChartPanes; ++p) {
    FurtherPane pane;
    pane.channel = channels[p];
    const auto ch = static_cast<std::size_t>(pane.channel);
    pane.values.resize(std::max(0, recordCount));
    for (int r = 1; r <= recordCount; ++r) pane.values[r - 1] = ch < kChannelCount ? table[r].Values[ch] : 0.0;
    further.push_back(std::move(pane));
  }
  chart.SetFurtherPanes(std::move(further));
}

}  // namespace qb2
