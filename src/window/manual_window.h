// Help > Manual: the program's manual page as installed beside it, or its
// README where no manual page (or no man command) is there, in a window.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <optional>

namespace qb2 {

struct ManualText {
  QString title;  // "qb2view(1)" or "README"
  QString text;
  bool markdown = false;
};

// The manual for the program in `programFolder`: qb2view(1) under
// ../share/man/man1 (installed) or data/ (the build folder), rendered by man;
// else ../share/doc/qb2view/README.md. nullopt where neither can be read.
std::optional<ManualText> FindManual(const QString& programFolder);

// Shows a manual, modeless; its text can be read and copied, not edited.
class ManualWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ManualWindow(const ManualText& manual, QWidget* parent = nullptr);
};

// Shows the manual window `manual`, made (with `icon`) where it is not open
// from the manual of the program in `programFolder`. Where there is none, the
// status line's words for that.
std::optional<QString> ShowManual(QPointer<QDialog>& manual, const QString& programFolder, const QIcon& icon);

}  // namespace qb2
