// Passes as text and as JSON Lines, for `qb2decode --passes` and the summary
// of a reception.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "analysis/passes.h"
#include "decoding/channel_catalogue.h"

namespace qb2 {

// The satellite of a pass: "QB-2A".."QB-2D", or "other".
std::string_view PassSatelliteText(const Pass& pass);

// One line, "\n" included:
// "QB-2B  2026-12-14 10:50:02 UTC to 2026-12-14 10:58:40 UTC  518 s  60 frames  58 records  <caption> 7.45 -> 7.41 V"
// with the values of `channel` as the value boxes show them (`decimalSeparator`).
std::string PassText(const Pass& pass, int channel, const CatalogueTexts& texts, std::string_view decimalSeparator);

// One line, "\n" included:
// {"satellite":"QB-2B","aos":"2026-12-14T10:50:02Z","los":"2026-12-14T10:58:40Z","seconds":518,"frames":60,
//  "records":58,"first":7.45,"last":7.41}
// "satellite" is null for other values; "first" and "last" are numbers, or the
// word of a channel shown as words.
void AppendPassJson(std::string& out, const Pass& pass, int channel);

// The passes of `finder` as text: "passes: N", a line each, then
// "records without a time: M".
std::string PassesSummaryText(const PassFinder& finder, int channel, const CatalogueTexts& texts,
                              std::string_view decimalSeparator);

}  // namespace qb2
