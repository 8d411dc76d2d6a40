/*
 * Builds the "Info" dialog on a fixed grid. Every label gets fixed coordinates through Px. The
 * version and disclaimer texts are filled in once all labels exist. A last pass then sets each
 * label's font so its text fits its place. The picture comes from SatellitePicture, and the
 * title's size from FittingFont.
 */
#include "window/about_window.h"

#include <QDate>
#include <QFrame>
#include <QLabel>
#include <QLocale>

#include "version.h"
#include "window/artwork.h"
#include "window/font_fit.h"
#include "window/grid_layout.h"

namespace qb2 {
namespace {

QLabel* Place(QWidget* parent, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(Px(x), Px(y), Px(w), Px(h));
  return label;
}

// Puts the caption at x 120, 1200 wide, and the text right after it at 1320, so the two abut. Only
// the text label gets the underlined, blue look.
QLabel* LinkStyled(QWidget* parent, const QString& caption, const QString& text, int y) {
  Place(parent, caption, 120, y, 1200, 240);
  QLabel* link = Place(parent, text, 1320, y, 3000, 240);
  QFont f = link->font();
  f.setUnderline(true);
  link->setFont(f);
  QPalette pal = link->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
  link->setPalette(pal);
  return link;
}

}  // namespace

Info::Info(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Info"));
  // With CustomizeWindowHint only the listed hints apply: a title and a close button, with no
  // minimise or maximise button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(Px(9000), Px(5730));
  setAutoFillBackground(true);
  // A fixed white background takes fixed dark text, whatever the desktop's theme.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);

  const QString title = QStringLiteral("RI-2 Zurodor Udovururi Vodozov");
  const QFont big = FittingFont(font(), 13.5, title, Px(4215) - 2);
  Place(this, title, 120, 120, 4215, 375)->setFont(big);

  Place(this, QStringLiteral("qb2view"), 120, 600, 4215, 240);
  Place(this, QStringLiteral("KISS telemetry viewer for the QB-2 satellites"), 120, 840, 4215, 240);
  Place(this, QStringLiteral("Written by the qb2view developers"), 120, 1080, 4215, 240);

  auto* frame = new QFrame(this);
  frame->setGeometry(Px(120), Px(1440), Px(3375), Px(615));
  frame->setFrameShape(QFrame::Box);
  // The QFrame selector also matches QLabel, which is a subclass of QFrame, so labels inside the
  // frame would take the grey border too. That is why the version label below turns its border
  // off.
  frame->setStyleSheet(QStringLiteral("QFrame { background: white; color: black; border: 1px solid #c8c8c8; }"));
  QLabel* version = Place(frame, QString(), 120, 240, 3135, 255);
  version->setObjectName(QStringLiteral("Version"));
  version->setAlignment(Qt::AlignCenter);
  version->setStyleSheet(QStringLiteral("border: none;"));

  LinkStyled(this, QStringLiteral("Licence:"), QStringLiteral("GPL-3.0-or-later"), 2280);
  LinkStyled(this, QStringLiteral("Source:"), QStringLiteral("qb2view project repository"), 2520);

  Place(this, QStringLiteral("QB-2A, QB-2B, QB-2C, QB-2D"), 120, 3240, 4215, 375)->setFont(big);

  auto* picture = Place(this, QString(), 4440, 120, 4500, 3945);
  picture->setPixmap(SatellitePicture(Px(4500), Px(3945)));

  QLabel* disclaimer = Place(this, QString(), 120, 4200, 8895, 1455);
  QFont small = font();
  small.setFamily(QStringLiteral("Sans Serif"));
  small.setPointSizeF(8.25);
  disclaimer->setFont(small);
  disclaimer->setWordWrap(true);
  disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QPalette grey = disclaimer->palette();
  grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
  disclaimer->setPalette(grey);

  // What the window's Load fills in.
  const QDate released = QDate::fromString(QString::fromLatin1(kReleaseDate), Qt::ISODate);
  // QLocale::c() writes the month name in English, whatever the user's locale.
  version->setText(QStringLiteral("Version ") + QString::fromLatin1(kVersion) + QStringLiteral("    (") +
                    QLocale::c().toString(released, QStringLiteral("d MMMM yyyy")) + QStringLiteral(")"));
  disclaimer->setText(QStringLiteral(
      "THIS SOFTWARE IS PROVIDED AS IS, WITHOUT WARRANTY OF ANY KIND. THE AUTHOR DISCLAIMS ALL "
      "WARRANTIES, EXPRESS OR IMPLIED, INCLUDING THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS "
      "FOR A PARTICULAR PURPOSE. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY DAMAGES WHATSOEVER, "
      "INCLUDING DAMAGES FROM LOSS OF USE, DATA OR PROFITS, ARISING OUT OF OR IN CONNECTION WITH THE "
      "USE OR PERFORMANCE OF THIS SOFTWARE."));

  // The places are fixed and the desktop's font size is not: each text takes
  // the largest size up to its own at which it fits its place.
  for (QLabel* label : findChildren<QLabel*>()) {
    // Labels without text, such as the picture, are skipped. This pass must run after the version
    // and disclaimer texts are set, or those labels would be skipped as empty. findChildren
    // searches recursively, so the version label inside the frame is included.
    if (label->text().isEmpty()) continue;
    const QSize room = label->contentsRect().size();
    const double points = label->font().pointSizeF();
    // The disclaimer is the only word-wrapped label, so it is fitted as a wrapped block; every
    // other label is fitted as one line in its box. Each label starts from its current point size,
    // so the title starts from the size FittingFont chose.
    label->setFont(label->wordWrap() ? FittingWrappedFont(label->font(), points, label->text(), room)
                                     : FittingBoxFont(label->font(), points, label->text(), room));
  }
}

}  // namespace qb2
