// The platform's file dialogs of the window's commands, each answering as the
// command's own dialog type asks (the tests put their own in their place).
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "window/follow_command.h"
#include "window/open_command.h"

class QWidget;

namespace qb2 {

// Asks where to save the chart, proposing `proposed`; the path ends in ".png",
// ".svg" or ".pdf", empty when cancelled.
using SaveChartDialog = std::function<QString(const QString& proposed)>;

// "Open Kiss File": starts in the folder of the last Open, also of an earlier run.
OpenDialog PlatformOpenDialog(QWidget* parent);
// "Follow Station Folder".
FollowDialog PlatformFollowDialog(QWidget* parent);
// "Save Chart As": a name without an extension gets the chosen type's.
SaveChartDialog PlatformSaveChartDialog(QWidget* parent);

}  // namespace qb2
