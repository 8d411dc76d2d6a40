// Help > Manual: the program's manual page as installed beside it, or its
// README where no manual page (or no man command) is there, in a window.
#pragma once

#include <QDialog>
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

}  // namespace qb2
