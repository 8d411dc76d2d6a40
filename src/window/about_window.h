// The about window "Info": modeless, one at a time.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPointer>

namespace qb2 {

class Info : public QDialog {
  Q_OBJECT

 public:
  explicit Info(QWidget* parent = nullptr);

};

// Shows the about window `info`, made (centred, with `icon`) where it is not open.
void ShowInfo(QPointer<Info>& info, const QIcon& icon);

}  // namespace qb2
