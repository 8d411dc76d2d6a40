// The about window "Info": modeless, one at a time.
#pragma once

#include <QDialog>

namespace qb2 {

class Info : public QDialog {
  Q_OBJECT

 public:
  explicit Info(QWidget* parent = nullptr);

};

}  // namespace qb2
