// The chart of records held in a History (qb2view --chart --all-records):
// drawn through the same chart operations as the record table's chart.
#pragma once

#include <QVector>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/history.h"
#include "window/channel_chart.h"

namespace qb2 {

// The records of `history` to chart: the first `limit` of them (all: no
// limit), those with a time in [from, to] where either is given.
std::vector<std::size_t> ChartedRecords(const History& history, std::optional<std::int64_t> from,
                                        std::optional<std::int64_t> to, std::size_t limit);

// As PlotChannels, over `records` of `history`, in their order.
void PlotHistory(ChannelChart& chart, bool bars, const History& history, const std::vector<std::size_t>& records,
                 const QVector<int>& channels);

// A time of --from or --to: "YYYY-MM-DDTHH:MM:SSZ" or "YYYY-MM-DD HH:MM:SS",
// UTC; nullopt for any other text.
std::optional<std::int64_t> ChartTimeArgument(const QString& text);

}  // namespace qb2
