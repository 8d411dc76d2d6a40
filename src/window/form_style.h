// The looks of the form's client area: its fixed grey and the palette that
// goes with it, the controls' places in twips, and the small builders the
// form's controls share.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLineEdit;
class QWidget;

namespace qb2 {

inline const QColor kFormGrey(240, 240, 240);
// The client area's size in pixels.
inline constexpr int kClientWidth = 750;
inline constexpr int kClientHeight = 669;

// Places `w` at a rectangle given in twips.
void PlaceAt(QWidget* w, int x, int y, int width, int height);
void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour);
// `base` in bold at `points`.
QFont Bold(const QFont& base, double points);
// A read-only box without a frame on the form's grey that takes no focus.
QLineEdit* FlatReadOnlyBox(QWidget* parent);
// The client area's palette: a light one on the form's grey whatever the
// desktop's theme, with the desktop's selection colours.
QPalette FormPalette();
// The desktop's menu-text colour where it reads on the form's grey (a light
// theme), else black.
QColor MenuTextOnFormGrey();
// Moves `w` to the middle of the primary screen.
void CenterOnScreen(QWidget* w);

}  // namespace qb2
