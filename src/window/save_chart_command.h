// The chart's "Save Chart As...": asks for a PNG, SVG or PDF path and writes
// the chart there.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "decoding/outcome.h"
#include "window/file_dialogs.h"

namespace qb2 {

class ChannelChart;

// Proposes a name beside `lastFile` (in the folder of the last chart saved,
// also in an earlier run, while it is there; remembered in `settingsFile`),
// asks `dialog`, and writes the chart at twice its size on screen unless the
// path is one of `inputs` (the logs of the last Open, the recording, the
// limits file). nullopt when the dialog was cancelled.
std::optional<Outcome> SaveChartAs(ChannelChart& chart, const SaveChartDialog& dialog, const QString& settingsFile,
                                   const QString& lastFile, const QStringList& inputs);

}  // namespace qb2
