#include "window/form_controls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include "window/channel_chart.h"
#include "window/font_fit.h"
#include "window/form_style.h"
#include "window/grid_layout.h"
#include "window/load_input_guard.h"
#include "window/record_slider.h"

namespace qb2 {

FormControls BuildFormControls(QWidget* client, const QFont& windowFont) {
  FormControls c;

  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(kClientWidth, kClientHeight);
  client->setAutoFillBackground(true);
  client->setPalette(FormPalette());
  QFont gridFont = client->font();
  gridFont.setPointSizeF(8);
  client->setFont(gridFont);

  c.grid = std::make_unique<ChannelGrid>(client);

  c.label1 = new QLabel(client);
  c.label1->setObjectName(QStringLiteral("Label1"));
  PlaceAt(c.label1, 4080, 4680, 3375, 255);
  c.label1->setTextFormat(Qt::PlainText);  // the stamp comes from the log file
  c.label1->setFont(Bold(windowFont, 12));
  c.label3 = new QLabel(client);
  c.label3->setObjectName(QStringLiteral("Label3"));
  PlaceAt(c.label3, 7800, 4680, 3255, 255);
  c.label3->setTextFormat(Qt::PlainText);
  c.label3->setFont(Bold(windowFont, 12));
  SetTextColour(c.label3, QPalette::WindowText, QColor(128, 0, 128));

  c.frame1 = new QGroupBox(client);
  c.frame1->setObjectName(QStringLiteral("Frame1"));
  PlaceAt(c.frame1, 120, 4920, 11055, 4575);
  c.frame1->setFont(Bold(windowFont, 9.75));
  c.chart = new ChannelChart(c.frame1);
  c.chart->setObjectName(QStringLiteral("MSChart1"));
  c.chart->setFont(gridFont);
  PlaceAt(c.chart, 120, 240, 10815, 4215);
  c.chart->setToolTip(QStringLiteral("graphical value"));
  c.check1 = new QCheckBox(QStringLiteral("B"), c.frame1);
  c.check1->setObjectName(QStringLiteral("Check1"));
  c.check1->setFont(gridFont);
  // 75 twips wider than the layout table: this toolkit's indicator and "B"
  // need 30 pixels, and the frame has the room.
  PlaceAt(c.check1, 10440, 4320, 375 + 75, 255);
  c.check1->setChecked(true);

  c.command1 = new QPushButton(QStringLiteral("S"), client);
  c.command1->setObjectName(QStringLiteral("Command1"));
  PlaceAt(c.command1, 120, 9600, 495, 315);

  c.text4 = FlatReadOnlyBox(client);
  c.text4->setObjectName(QStringLiteral("Text4"));
  PlaceAt(c.text4, 720, 9600, 8175, 285);
  SetTextColour(c.text4, QPalette::Text, QColor(128, 128, 128));
  c.text4->setFocusPolicy(Qt::ClickFocus);  // the user may select and copy the line

  c.text2 = FlatReadOnlyBox(client);
  c.text2->setObjectName(QStringLiteral("Text2"));
  PlaceAt(c.text2, 9000, 9600, 735, 285);
  c.text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(c.text2, QPalette::Text, MenuTextOnFormGrey());

  c.hscroll1 = new RecordSlider(Qt::Horizontal, client);
  c.hscroll1->setObjectName(QStringLiteral("HScroll1"));
  PlaceAt(c.hscroll1, 9840, 9600, 1335, 375);
  c.hscroll1->setRange(1, 1);
  c.hscroll1->setValue(1);
  c.hscroll1->setEnabled(false);
  c.hscroll1->setTracking(false);  // a drag is taken when the thumb is let go
  // Arrows, Page Up/Down, Home and End move through the records; each key is
  // a completed change.
  c.hscroll1->setFocusPolicy(Qt::StrongFocus);

  c.label5 = new QLabel(QStringLiteral("Label5"), client);
  c.label5->setObjectName(QStringLiteral("Label5"));
  c.label5->hide();


  c.cancel = new QPushButton(QStringLiteral("Cancel"), client);
  c.cancel->setObjectName(QStringLiteral("CancelLoad"));
  c.cancel->setGeometry(c.text4->geometry().right() - 64, c.text4->y() - 2, 64, c.text4->height() + 4);
  c.cancel->setFocusPolicy(Qt::NoFocus);
  c.cancel->hide();
  c.inputGuard = new LoadInputGuard(client);
  return c;
}

void FitFormFonts(ChannelGrid& grid, QWidget* client, QLabel* label1, QLabel* label3, QLineEdit* text2, QLineEdit* text4) {
  // Every channel caption beside its radio indicator within the slot's width.
  QString widest;
  const QFontMetrics base(client->font());
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const QString caption = grid.Option(ch)->text();
    if (base.horizontalAdvance(caption) > base.horizontalAdvance(widest)) widest = caption;
  }
  const QStyle* style = grid.Option(0)->style();
  const int indicator = style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                        style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) + 2;
  const QFont gridFont = FittingFont(client->font(), 8, widest, Px(kOptionWidth) - indicator);
  for (int ch = 0; ch < kChannelCount; ++ch) {
    grid.Option(ch)->setFont(gridFont);
    grid.Value(ch)->setFont(gridFont);
    grid.Unit(ch)->setFont(gridFont);
  }
  // A stamp of a date, a time and a zone in the stamp label.
  label1->setFont(FittingFont(label1->font(), 12, QStringLiteral("2015-11-19 12:34:56 UTC"), label1->width() - 2));
  label3->setFont(FittingFont(label3->font(), 12, QStringLiteral("QB-2D (ZQ7KE)"), label3->width() - 2));
  // The position in the form's font, as the status line beside it reads. Its
  // box grows to the left, the status line giving way, until the widest
  // position fits whole (a line edit keeps 2 pixels each side).
  text2->setFont(client->font());
  const int needed = QFontMetrics(client->font()).horizontalAdvance(QStringLiteral("#2000 / 2000")) + 5;
  if (const int grow = needed - text2->width(); grow > 0) {
    text2->setGeometry(text2->x() - grow, text2->y(), needed, text2->height());
    text4->resize(text4->width() - grow, text4->height());
  }
}

}  // namespace qb2
