/*
 * Tracks what the window shows while a load runs, across Begin, repeated Progress calls and End.
 * Begin restarts both clocks and covers the client area. Progress decides when the status text is
 * due and, the first time, disables the menus and shows Cancel. End undoes only what was shown.
 * ShowState copies the satellite and line count to their labels and restarts the quarter-second
 * timer that Progress checks.
 */
#include "window/load_indicator.h"

#include <QLabel>
#include <QPushButton>

#include "window/load_input_guard.h"

namespace qb2 {

void LoadIndicator::Begin() {
  loading_ = true;
  progressShown_ = false;
  progressShownAt_ = 0;  // measured on this Open's clock, not the last one's
  clock_.start();
  sinceStateShown_.start();
  c_.guard->Cover(c_.cancel);
}

std::optional<QString> LoadIndicator::Progress(const OpenProgress& progress, const QString& lastFile) {
  const qint64 now = clock_.elapsed();
  // A load of about a second shows nothing; a longer one its progress, a few
  // times a second, and the Cancel button.
  if (now < 1000 || now - progressShownAt_ < 100) return std::nullopt;
  if (!progressShown_) {
    progressShown_ = true;
    c_.menuBar->setEnabled(false);
    c_.cancel->show();
    c_.cancel->raise();
  }
  progressShownAt_ = now;
  constexpr double kMiB = 1024.0 * 1024.0;
  // Bytes are shown in MiB with one decimal, e.g. 3670016 bytes gives "3.5".
  QString text = lastFile + QStringLiteral(": %1").arg(static_cast<double>(progress.bytesRead) / kMiB, 0, 'f', 1);
  // A negative file size means the size is not known, so the " of ..." part is left out.
  if (progress.fileSize >= 0) text += QStringLiteral(" of %1").arg(static_cast<double>(progress.fileSize) / kMiB, 0, 'f', 1);
  text += QStringLiteral(" MiB read, file %1 of %2").arg(progress.fileNumber).arg(progress.fileCount);
  // The labels are refreshed from the progress at most every 250 ms.
  if (sinceStateShown_.elapsed() >= 250) ShowState();
  return text;
}

bool LoadIndicator::End() {
  // The guard is hidden after every load; the menus and Cancel are restored only when Progress
  // changed them.
  c_.guard->hide();
  const bool shown = progressShown_;
  if (shown) {
    c_.menuBar->setEnabled(true);
    c_.cancel->hide();
  }
  loading_ = false;
  ShowState();
  return shown;
}

void LoadIndicator::SetSatellite(std::string_view caption) {
  // The text is copied only when it differs, so repeated frames of the same satellite cost no
  // copy.
  if (caption != satellite_) satellite_.assign(caption);
}

void LoadIndicator::ShowState() {
  const QString satellite = QString::fromLatin1(satellite_.data(), static_cast<qsizetype>(satellite_.size()));
  // Only while loading does this set the satellite label; otherwise the label belongs to the
  // record the window shows.
  if (loading_ && !satellite_.empty() && c_.satellite->text() != satellite) c_.satellite->setText(satellite);
  // A count of -1 means none was reported, and the label keeps its text.
  if (lineCount_ >= 0) c_.lineCount->setText(QString::number(lineCount_));
  sinceStateShown_.start();
}

}  // namespace qb2
