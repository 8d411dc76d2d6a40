/*
 * Turns rows of the record table into a chart, taking from each record its values in the chosen
 * channels, a time-of-day label, its satellite count and its UTC seconds. PlotChannel fills one
 * pane. PlotChannels and PlotLoadedChannels fill one pane per channel, up to kMaxChartPanes, and
 * the latter decodes blocks the table still holds undecoded. All three go through PlotRecords,
 * which reads every record first, then shapes the chart with ShapeRows and writes the first pane
 * row by row.
 */
#include "window/channel_chart.h"

#include "window/chart_parts.h"
#include "decoding/stamp_time.h"

namespace qb2 {

using namespace chart_parts;

// Takes the eight characters after the first eleven, which is the time of day in a stamp laid out
// as date, separator and hh:mm:ss. A stamp of 12 to 18 characters gives only what it has.
QString RowLabelOf(const std::string& stamp) {
  if (stamp.size() < 12) return {};
  return QString::fromLatin1(stamp.substr(11, 8));
}

QString ChannelTitle(int channel) {
  // A channel out of range gets an empty title. A channel without a unit gets its caption alone,
  // and any other gets the caption followed by the unit in parentheses.
  if (channel < 0 || channel >= kChannelCount) return {};
  const auto i = static_cast<std::size_t>(channel);
  const QString caption = QString::fromLatin1(Texts().captions[i]);
  const QString unit = QString::fromLatin1(Texts().units[i]);
  return unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")");
}

void ShapeRows(ChannelChart& chart, bool bars, int rowCount) {
  chart.SetChartType(bars ? ChannelChart::kBar2d : ChannelChart::kLine2d);
  chart.SetFirstSeriesWidth(bars ? 1 : 50);
  // Past 100 rows, ticks and labels are thinned to one per k divisions, where k is rows/50 rounded
  // to the nearest integer: 2000 rows give 40, 125 give 2 and 175 give 4.
  if (rowCount > 100) {
    const int k = static_cast<int>(std::nearbyint(rowCount / 50.0));  // halves to even
    chart.SetCategoryAuto(false);
    chart.SetDivisionsPerTick(k);
    chart.SetDivisionsPerLabel(k);
  }
  chart.SetRowCount(rowCount);
}

namespace {

// The chart of records 1..recordCount, each read once through recordAt(r):
// channels[0] in the first pane, and a further pane for each other channel
// when `further`.
template <class RecordAt>
void PlotRecords(ChannelChart& chart, bool bars, int recordCount, const QVector<int>& channels, bool further,
                 RecordAt recordAt) {
  const int rows = std::max(0, recordCount);
  const int panes = further ? static_cast<int>(std::min<qsizetype>(channels.size(), kMaxChartPanes)) : 1;
  QVector<QVector<double>> values(panes, QVector<double>(rows));
  QVector<QString> labels(rows);
  QVector<int> satellites(rows);
  QVector<double> times(rows);
  const auto satelliteChannel = static_cast<std::size_t>(SatelliteChannel());
  // Every value is copied out before the next recordAt call, because PlotLoadedChannels hands back
  // the same record each time, overwritten.
  for (int r = 1; r <= rows; ++r) {
    const TelemetryRecord& record = recordAt(r);
    for (int p = 0; p < panes; ++p) {
      const auto ch = static_cast<std::size_t>(channels[p]);
      // A channel the record holds no value for plots as 0.
      values[p][r - 1] = ch < record.Values.size() ? record.Values[ch] : 0.0;
    }
    labels[r - 1] = RowLabelOf(record.Stamp);
    satellites[r - 1] = static_cast<int>(record.Values[satelliteChannel]);
    const auto seconds = StampUtcSeconds(record.Stamp);
    times[r - 1] = seconds ? static_cast<double>(*seconds) : kNoTime;
  }
  ShapeRows(chart, bars, recordCount);
  for (int r = 1; r <= recordCount; ++r) {
    chart.SetRow(r);
    chart.SetColumn(1);
    chart.SetData(values[0][r - 1]);
    chart.SetRowLabel(labels[r - 1]);
  }
  chart.SetRowSatellites(std::move(satellites));
  chart.SetRowTimes(std::move(times));
  chart.SetFirstChannel(channels.front());
  if (!further) return;
  QVector<FurtherPane> furtherPanes;
  for (int p = 1; p < panes; ++p) furtherPanes.push_back(FurtherPane{channels[p], values[p]});
  chart.SetFurtherPanes(std::move(furtherPanes));
}

}  // namespace

void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel) {
  PlotRecords(chart, bars, recordCount, QVector<int>{channel}, false,
              [&table](int r) -> const TelemetryRecord& { return table[r]; });
}

void PlotChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                  const QVector<int>& channels) {
  if (channels.isEmpty()) return;
  PlotRecords(chart, bars, recordCount, channels, true, [&table](int r) -> const TelemetryRecord& { return table[r]; });
}

void PlotLoadedChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                        const QVector<int>& channels) {
  if (channels.isEmpty()) return;
  TelemetryRecord decoded;
  PlotRecords(chart, bars, recordCount, channels, true, [&](int r) -> const TelemetryRecord& {
    std::string_view stamp;
    const std::uint8_t* payload = nullptr;
    // A row already decoded is read from the table. A row still pending gives its stamp and raw
    // payload, which are decoded here without changing the table.
    if (!table.PendingBlock(r, stamp, payload)) return table[r];
    // What the table would make of the block, in a record of its own.
    DecodeBlock(stamp, payload, decoded);
    return decoded;
  });
}

}  // namespace qb2
