/*
 * Builds the looks shared by the form's controls: placement given in twips and converted with Px,
 * single palette-role colours, bold fonts, flat read-only boxes and the client area's palette. A
 * contrast ratio computed from relative luminance decides whether the desktop's menu-text colour
 * can be used on the fixed grey. Otherwise black is used.
 */
#include "window/form_style.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "window/grid_layout.h"

namespace qb2 {
namespace {

double RelativeLuminance(const QColor& c) {
  // This is the sRGB linearisation of a 0..1 channel: values up to 0.03928 scale linearly, and
  // higher ones follow the 2.4 power curve.
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // The ratio runs from 1 for equal colours to 21 for black on white. The 0.05 added to each
  // luminance keeps it finite against pure black.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

void PlaceAt(QWidget* w, int x, int y, int width, int height) { w->setGeometry(Px(x), Px(y), Px(width), Px(height)); }

void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
  // The widget's own palette is copied and changed in one role, so the other roles it had are
  // kept.
  QPalette pal = w->palette();
  pal.setColor(role, colour);
  w->setPalette(pal);
}

QFont Bold(const QFont& base, double points) {
  QFont f = base;
  f.setPointSizeF(points);
  f.setBold(true);
  return f;
}

QLineEdit* FlatReadOnlyBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setReadOnly(true);
  box->setFrame(false);
  box->setFocusPolicy(Qt::NoFocus);
  // The Base role is the box's background, set to the form's grey so the box does not stand out
  // from the form.
  SetTextColour(box, QPalette::Base, kFormGrey);
  return box;
}

// The client area's background colours are fixed, so its text colours are
// fixed with them. Only the selection colours stay the desktop's.
QPalette FormPalette() {
  // A palette built from one colour derives every other role from the grey. Only the highlight
  // pair is then taken from the desktop, for every colour group.
  QPalette pal(kFormGrey);
  const QPalette desktop = QApplication::palette();
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::Highlight, desktop.color(group, QPalette::Highlight));
    pal.setColor(group, QPalette::HighlightedText, desktop.color(group, QPalette::HighlightedText));
  }
  return pal;
}

QColor MenuTextOnFormGrey() {
  const QColor menuText = QApplication::palette("QMenu").color(QPalette::Text);
  // 4.5 is the usual minimum contrast for body text. A dark theme's light menu text scores below
  // it on grey 240, which gives black.
  return Contrast(menuText, kFormGrey) >= 4.5 ? menuText : QColor(Qt::black);
}

void CenterOnScreen(QWidget* w) {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Nothing moves when there is no primary screen. The available geometry leaves out panels and
    // taskbars.
    w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
  }
}

}  // namespace qb2
