#include "window/channel_grid.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "window/chart_limits.h"
#include "window/grid_layout.h"

namespace qb2 {
namespace {

// Remembers the modifiers of the last mouse click or key on the buttons it watches.
class ClickWatcher : public QObject {
 public:
  using QObject::QObject;
  Qt::KeyboardModifiers modifiers;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress) {
      modifiers = static_cast<QMouseEvent*>(event)->modifiers();
    } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
      modifiers = static_cast<QKeyEvent*>(event)->modifiers();
    }
    return false;
  }
};

}  // namespace

ChannelGrid::ChannelGrid(QWidget* parent) : group_(new QButtonGroup(parent)), clickWatcher_(new ClickWatcher(parent)) {
  group_->setExclusive(true);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const SlotPlace place = kSlotPlaces[Index(ch)];
    auto* option = new QRadioButton(QStringLiteral("Option1"), parent);
    option->setObjectName(QStringLiteral("Option1_%1").arg(ch));
    option->setGeometry(Px(place.x), Px(place.y), Px(kOptionWidth), Px(kOptionHeight) + 2);  // room for the whole round indicator
    group_->addButton(option, ch);
    option->installEventFilter(clickWatcher_);

    auto* value = new QLineEdit(parent);
    value->setObjectName(QStringLiteral("Text1_%1").arg(ch));
    value->setReadOnly(true);
    value->setFocusPolicy(Qt::NoFocus);
    value->setGeometry(Px(place.x + kValueOffset), Px(place.y), Px(kValueWidth), Px(kValueHeight));
    value->setTextMargins(1, 0, 1, 0);

    auto* unit = new QLabel(parent);
    unit->setObjectName(QStringLiteral("Label2_%1").arg(ch));
    unit->setGeometry(Px(place.x + kUnitOffset), Px(place.y), Px(kUnitWidth), Px(kUnitHeight));

    options_[Index(ch)] = option;
    values_[Index(ch)] = value;
    units_[Index(ch)] = unit;
    SetBackground(ch, kValueBoxWhite);
    if (!SlotVisible(ch)) {
      // Spare slots keep their texts but never take the focus, an arrow key's
      // move or a selection: hidden buttons are skipped by both.
      option->setFocusPolicy(Qt::NoFocus);
      option->hide();
      value->hide();
      unit->hide();
    }
  }
  options_[Index(kChannelSelectedAtStart)]->setChecked(true);
  KeepTabStop(kChannelSelectedAtStart);
}

void ChannelGrid::KeepTabStop(int channel) {
  // Tab reaches the group at the selected channel only, checked or not (after
  // a load none may be), so Space there selects that channel again; arrows
  // still move among all visible ones.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (SlotVisible(ch)) options_[Index(ch)]->setFocusPolicy(ch == channel ? Qt::StrongFocus : Qt::ClickFocus);
  }
}

void ChannelGrid::SetChannelCaption(int channel, std::string_view caption) {
  options_[Index(channel)]->setText(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
}

void ChannelGrid::SetChannelUnit(int channel, std::string_view unit) {
  units_[Index(channel)]->setText(QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size())));
}

void ChannelGrid::ClearValueBoxes() {
  texts_.ClearValueBoxes();
  for (int ch = 1; ch < kChannelCount; ++ch) values_[Index(ch)]->clear();
  if (!limits_) return;
  for (int ch = 1; ch < kChannelCount; ++ch) {
    if (limits_->For(ch) == nullptr) continue;
    alarm_[Index(ch)] = LimitLevel::Normal;
    SetBackground(ch, BoxColour(ch));
  }
}

void ChannelGrid::ShowValues(const TelemetryRecord& record, const QString& decimalSeparator) {
  FillGridTexts(record, texts_, decimalSeparator.toLatin1().toStdString());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const std::string& text = texts_.values[Index(ch)];
    values_[Index(ch)]->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  }
  if (!limits_) return;
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelLimits* limits = limits_->For(ch);
    if (limits == nullptr) continue;
    alarm_[Index(ch)] = limits->Classify(record.Values[Index(ch)]);
    SetBackground(ch, BoxColour(ch));
  }
}

void ChannelGrid::SetBackground(int channel, const QColor& colour) {
  QLineEdit* box = values_[Index(channel)];
  QPalette pal = box->palette();
  pal.setColor(QPalette::Base, colour);
  box->setPalette(pal);
}

QColor ChannelGrid::BoxColour(int channel) const {
  // A value outside its limits shows that first, the chart's channels next.
  switch (alarm_[Index(channel)]) {
    case LimitLevel::Red: return kRedValueBox;
    case LimitLevel::Amber: return kAmberValueBox;
    case LimitLevel::Normal: break;
  }
  return charted_.contains(channel) ? kSelectedYellow : kValueBoxWhite;
}

void ChannelGrid::Select(int keep) {
  charted_ = {keep};
  // Unchecking a button of an exclusive group is refused; lift it meanwhile.
  group_->setExclusive(false);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    if (ch == keep) continue;
    SetBackground(ch, BoxColour(ch));
    options_[Index(ch)]->setChecked(false);
  }
  group_->setExclusive(true);
  if (keep >= 0 && keep < kChannelCount) {
    SetBackground(keep, BoxColour(keep));
    KeepTabStop(keep);
  }
}

void ChannelGrid::SetCharted(const QVector<int>& channels) {
  charted_ = channels;
  for (int ch = 0; ch < kChannelCount; ++ch) SetBackground(ch, BoxColour(ch));
}

void ChannelGrid::SetLimits(std::shared_ptr<const LimitsTable> limits) {
  limits_ = std::move(limits);
  alarm_.fill(LimitLevel::Normal);
}

Qt::KeyboardModifiers ChannelGrid::LastClickModifiers() const {
  return static_cast<const ClickWatcher*>(clickWatcher_)->modifiers;
}

}  // namespace qb2
