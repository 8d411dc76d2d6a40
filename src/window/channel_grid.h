// The 72 channel slots: option button (caption), read-only value box and unit
// label each, placed by the grid table; the spare slots exist beyond the right
// edge. All option buttons form one group.
#pragma once

#include <QColor>
#include <QString>
#include <QVector>
#include <array>
#include <memory>

#include "analysis/limits.h"
#include "decoding/channel_catalogue.h"
#include "decoding/display_text.h"
#include "export/tlm_report.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QObject;
class QRadioButton;
class QWidget;

namespace qb2 {

inline const QColor kValueBoxWhite(255, 255, 255);
inline const QColor kSelectedYellow(255, 255, 192);

class ChannelGrid : public CatalogueView {
 public:
  explicit ChannelGrid(QWidget* parent);

  QRadioButton* Option(int channel) const { return options_[Index(channel)]; }
  QLineEdit* Value(int channel) const { return values_[Index(channel)]; }
  QLabel* Unit(int channel) const { return units_[Index(channel)]; }
  QButtonGroup* Group() const { return group_; }

  // CatalogueView: captions and units at start-up.
  void SetChannelCaption(int channel, std::string_view caption) override;
  void SetChannelUnit(int channel, std::string_view unit) override;

  // Empties value boxes 1..71 (box 0 is kept), as each load does first.
  void ClearValueBoxes();
  // Shows a record: every box its kind's text, or its old text where the kind
  // writes nothing for the value.
  void ShowValues(const TelemetryRecord& record, const QString& decimalSeparator);

  // Unchecks every option button but `keep` and makes only its box yellow.
  void Select(int keep);
  // The boxes of all charted channels yellow (the first is the selected one).
  void SetCharted(const QVector<int>& channels);
  // Limits: a value outside them colours its box red or amber; channels the
  // limits do not name keep their colours. nullptr: no limits.
  void SetLimits(std::shared_ptr<const LimitsTable> limits);
  // The keyboard modifiers of the last click on an option button.
  Qt::KeyboardModifiers LastClickModifiers() const;

  // What the value boxes and the stamp label show (ISO 8859-1 bytes).
  const GridTexts& Shown() const { return texts_; }
  // The stamp label was emptied: no record is shown.
  void ClearStamp() { texts_.stamp.clear(); }

 private:
  static std::size_t Index(int channel) { return static_cast<std::size_t>(channel); }
  void SetBackground(int channel, const QColor& colour);
  void KeepTabStop(int channel);
  QColor BoxColour(int channel) const;

  QButtonGroup* group_;
  std::array<QRadioButton*, kChannelCount> options_{};
  std::array<QLineEdit*, kChannelCount> values_{};
  std::array<QLabel*, kChannelCount> units_{};
  GridTexts texts_;  // mirror of the value boxes, which the user cannot edit
  QVector<int> charted_;  // yellow boxes
  std::shared_ptr<const LimitsTable> limits_;
  std::array<LimitLevel, kChannelCount> alarm_{};
  QObject* clickWatcher_;
};

}  // namespace qb2
