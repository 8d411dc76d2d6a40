// The limits file of qb2decode: --limits FILE, or the limits.ini the window
// reads (beside its settings file), found the same way without Qt.
#pragma once

#include <memory>
#include <string>

#include "analysis/limits.h"

namespace qb2 {

// limits.ini in the folder of the first conf.ini of the window's settings
// folders, or in the user's settings folder where there is none: for a
// program run from its own folder, that folder then $XDG_CONFIG_HOME/qb2view;
// installed (under /usr, or in a folder the user cannot write to),
// $XDG_CONFIG_HOME/qb2view then each folder of $XDG_CONFIG_DIRS with /qb2view.
std::string DefaultLimitsPath(const std::string& programFolder);

// The folder of the running program (from /proc/self/exe); empty where unknown.
std::string ProgramFolder();

struct LoadedLimitsFile {
  std::shared_ptr<const LimitsTable> table;  // null: no limits
  std::string problem;  // the file could not be read, or its malformed lines
  bool failed = false;  // a file given by name could not be read
};

// Reads `path`. A missing file is no problem unless `required`.
LoadedLimitsFile ReadLimitsFileText(const std::string& path, bool required);

}  // namespace qb2
