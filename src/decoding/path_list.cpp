/*
 * Sorts paths in ascending order with ASCII capitals folded to lower case, so std::sort gets a
 * strict weak order.
 */
#include "decoding/path_list.h"

#include <algorithm>

namespace qb2 {
namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool CaseBlindLess(const std::string& a, const std::string& b) {
  const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                 [](char x, char y) { return Fold(x) < Fold(y); });
  const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                    [](char x, char y) { return Fold(x) < Fold(y); });
  // Names that fold equal, such as "ABC" and "abc", give both less and greater false; plain byte
  // order then puts "ABC" first.
  if (less != greater) return less;
  return a < b;
}

}  // namespace

void SortPathList(std::vector<std::string>& paths) { std::sort(paths.begin(), paths.end(), CaseBlindLess); }

}  // namespace qb2
