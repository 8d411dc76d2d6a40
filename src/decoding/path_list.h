// The Open command's path list: the chosen paths in ascending order without
// regard to case.
#pragma once

#include <string>
#include <vector>

namespace qb2 {

// Sorts ASCII letters case-blind; ties (names that differ only in case) keep a
// fixed order by their bytes.
void SortPathList(std::vector<std::string>& paths);

}  // namespace qb2
