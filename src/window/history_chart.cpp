/*
 * Picks which records of a History to chart and feeds them into a ChannelChart. ChartedRecords
 * returns record indices in the history's own order, capped by `limit` and filtered by time.
 * PlotHistory takes those indices and writes the first channel as row data, with a label, a
 * satellite and a time for each row, and the later channels as further panes. ChartTimeArgument
 * turns a --from or --to text into the UTC seconds that ChartedRecords compares against.
 */
#include "window/history_chart.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "decoding/stamp_time.h"

namespace qb2 {

std::vector<std::size_t> ChartedRecords(const History& history, std::optional<std::int64_t> from,
                                        std::optional<std::int64_t> to, std::size_t limit) {
  std::vector<std::size_t> records;
  // The cap applies before the time filter: with 500 records and a limit of 100, only indices 0 to
  // 99 are checked, so fewer than 100 may pass.
  const std::size_t n = std::min(history.Size(), limit);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t t = history.Time(i);
    // A record with no time cannot be placed in a range, so it is dropped whenever either bound is
    // given; with neither bound it is kept.
    if ((from || to) && t == kNoRecordTime) continue;
    if ((from && t < *from) || (to && t > *to)) continue;
    records.push_back(i);
  }
  return records;
}

void PlotHistory(ChannelChart& chart, bool bars, const History& history, const std::vector<std::size_t>& records,
                 const QVector<int>& channels) {
  // An empty channel list leaves the chart as it was, not even reshaped.
  if (channels.isEmpty()) return;
  const int count = static_cast<int>(records.size());
  ShapeRows(chart, bars, count);
  QVector<int> satellites(count);
  QVector<double> times(count);
  const int satelliteChannel = SatelliteChannel();
  // Chart rows count from 1, while the records and the per-row vectors count from 0, hence r - 1.
  for (int r = 1; r <= count; ++r) {
    const std::size_t i = records[static_cast<std::size_t>(r - 1)];
    chart.SetRow(r);
    chart.SetColumn(1);
    chart.SetData(history.Value(i, channels.front()));
    chart.SetRowLabel(RowLabelOf(std::string(history.Stamp(i))));
    satellites[r - 1] = static_cast<int>(history.Value(i, satelliteChannel));
    const std::int64_t t = history.Time(i);
    // NaN marks a row with no time in the chart's row times.
    times[r - 1] = t == kNoRecordTime ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(t);
  }
  chart.SetRowSatellites(std::move(satellites));
  chart.SetRowTimes(std::move(times));
  chart.SetFirstChannel(channels.front());
  QVector<FurtherPane> further;
  // The first channel is already drawn as the main data, so further panes start at index 1 and
  // stop at kMaxChartPanes; any channels past that are not drawn.
  for (qsizetype p = 1; p < channels.size() && p < kMaxChartPanes; ++p) {
    FurtherPane pane;
    pane.channel = channels[p];
    pane.values.resize(count);
    for (int r = 0; r < count; ++r) pane.values[r] = history.Value(records[static_cast<std::size_t>(r)], pane.channel);
    further.push_back(std::move(pane));
  }
  chart.SetFurtherPanes(std::move(further));
}

std::optional<std::int64_t> ChartTimeArgument(const QString& text) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})(?:T([0-9:]{8})Z| ([0-9:]{8}))$")).match(text);
  if (!m.hasMatch()) return std::nullopt;
  // Group 2 holds the time of the "T...Z" form and group 3 that of the space form; either way the
  // date and time are joined with a space before conversion.
  const QString time = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
  return StampUtcSeconds((m.captured(1) + ' ' + time).toStdString());
}

}  // namespace qb2
