#include "window/tlm_command.h"

#include "decoding/channel_catalogue.h"
#include "export/file_writer.h"
#include "export/tlm_report.h"
#include "window/local_text.h"

namespace qb2 {

Outcome WriteTlmFile(const GridTexts& shown, const QString& lastFile, const QStringList& inputs) {
  if (lastFile.isEmpty()) return Outcome::Failed({}, std::string(kNoInputFileText));
  const std::string path = TlmReportPath(LocalPath(lastFile));
  // Never over a log of the last Open (a log named pass.tlm would be lost).
  if (const auto refused = OutputsOverInputs(std::vector<std::string>{path}, LocalPaths(inputs)); !refused.empty()) {
    return refused.front();
  }
  // The slotTexts as the grid shows them: the catalogue's captions and units.
  const CatalogueTexts texts;
  std::array<SlotTexts, kChannelCount> slotTexts;
  for (std::size_t i = 0; i < slotTexts.size(); ++i) slotTexts[i] = {texts.captions[i], shown.values[i], texts.units[i]};
  Outcome written = WriteFileWhole(path, TlmReportText(slotTexts, shown.stamp));
  written.subject = path;
  return written;
}

}  // namespace qb2
