// The about window "Info": modeless, one at a time.
#pragma once

#include <QDialog>

class QLabel;

namespace qb2 {

class Info : public QDialog {
  Q_OBJECT

 public:
  explicit Info(QWidget* parent = nullptr);
  QLabel* VersionLabel() const { return version_; }
  QLabel* DisclaimerLabel() const { return disclaimer_; }

 private:
  QLabel* version_;
  QLabel* disclaimer_;
};

}  // namespace qb2
