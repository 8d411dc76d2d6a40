// The controls of the form's client area, made in their places with their
// names, fonts and colours; the window connects them.
#pragma once

#include <QFont>
#include <memory>

#include "window/channel_grid.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QWidget;

namespace qb2 {

class ChannelChart;
class LoadInputGuard;

struct FormControls {
  std::unique_ptr<ChannelGrid> grid;
  QLabel* label1 = nullptr;  // the stamp
  QLabel* label3 = nullptr;  // the satellite
  QGroupBox* frame1 = nullptr;  // the chart's frame
  ChannelChart* chart = nullptr;
  QCheckBox* check1 = nullptr;  // bars or a line
  QPushButton* command1 = nullptr;  // the screenshot
  QLineEdit* text4 = nullptr;  // the status line
  QLineEdit* text2 = nullptr;  // the position
  QScrollBar* hscroll1 = nullptr;  // the record slider
  QLabel* label5 = nullptr;  // hidden: the candidate-line count
  QPushButton* cancel = nullptr;  // shown while a long load runs
  LoadInputGuard* inputGuard = nullptr;
};

// Makes the controls in `client` (the client area), which gets its size,
// palette and font; `windowFont` is the window's, for the bold labels.
FormControls BuildFormControls(QWidget* client, const QFont& windowFont);

// Fits the fonts once the captions are known: every channel caption beside
// its radio indicator within its slot, the stamp and satellite in their
// labels, and the widest position in its box (which grows to the left, the
// status line giving way).
void FitFormFonts(ChannelGrid& grid, QWidget* client, QLabel* label1, QLabel* label3, QLineEdit* text2, QLineEdit* text4);

}  // namespace qb2
