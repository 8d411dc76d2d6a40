#include "window/channel_chart.h"

#include <qcustomplot.h>

#include <QActionGroup>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QMenu>
#include <QGuiApplication>
#include <QColorSpace>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScreen>
#include <QScopeGuard>
#include <QSvgGenerator>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "analysis/passes.h"
#include "analysis/stamp_time.h"
#include "analysis/statistics.h"
#include "decoding/display_text.h"
#include "export/file_writer.h"

namespace qb2 {
namespace {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// Colours told apart also by colour-blind eyes (Okabe and Ito), then grey for
// a satellite number outside 1..4.
const QColor kGroupColours[] = {QColor(0, 114, 178), QColor(230, 159, 0), QColor(0, 158, 115), QColor(204, 121, 167),
                                QColor(150, 150, 150)};
// A hidden satellite's legend entry.
const QColor kHiddenGrey(200, 200, 200);
const QColor kHiddenText(160, 160, 160);
// Limit bands behind the data.
const QColor kRedBand(230, 0, 0, 38);
const QColor kAmberBand(255, 165, 0, 46);

const CatalogueTexts& Texts() {
  static const CatalogueTexts texts;
  return texts;
}

// Satellite number 1..4 to group 0..3; anything else to the last group.
int GroupOf(int satellite) { return satellite >= 1 && satellite <= 4 ? satellite - 1 : 4; }

QString GroupName(int group) {
  if (group == 4) return QStringLiteral("other");
  return QString::fromStdString(DisplayText(group + 1, DisplayKind::SatelliteName, ".").value_or(""));
}

DisplayKind KindOf(int channel) {
  return channel >= 0 && channel < kChannelCount ? ChannelCatalogue()[static_cast<std::size_t>(channel)].display
                                                 : DisplayKind::TwoDecimals;
}

// A point's disc, 5 pixels across, drawn once per colour.
QPixmap DiscPixmap(const QColor& colour) {
  static QHash<QRgb, QPixmap> discs;
  QPixmap& disc = discs[colour.rgba()];
  if (disc.isNull()) {
    disc = QPixmap(7, 7);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0.75, 0.75, 5.5, 5.5));
  }
  return disc;
}

// A chart has few colours. Where they fit a palette the PNG is written with
// it: the same pixels, in a third of the time and a smaller file. Colours are
// looked up in a small hash table; runs of one colour, most of a chart, cost
// one comparison a pixel.
QImage WithPaletteWhereExact(const QImage& picture) {
  if (picture.format() != QImage::Format_RGB32) return picture;
  constexpr int kSlots = 1024;  // four times the palette: short probes
  std::array<QRgb, kSlots> colourAt{};
  std::array<int, kSlots> indexAt;
  indexAt.fill(-1);
  QList<QRgb> palette;
  QImage indexed(picture.size(), QImage::Format_Indexed8);
  QRgb last = 0;
  uchar lastIndex = 0;
  bool started = false;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    uchar* out = indexed.scanLine(y);
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb colour = in[x];
      if (!started || colour != last) {
        std::size_t slot = (colour * 2654435761U) >> 22;
        while (indexAt[slot] >= 0 && colourAt[slot] != colour) slot = (slot + 1) % kSlots;
        if (indexAt[slot] < 0) {
          if (palette.size() == 256) return picture;
          colourAt[slot] = colour;
          indexAt[slot] = static_cast<int>(palette.size());
          palette.push_back(colour);
        }
        last = colour;
        lastIndex = static_cast<uchar>(indexAt[slot]);
        started = true;
      }
      out[x] = lastIndex;
    }
  }
  indexed.setColorTable(palette);
  indexed.setDotsPerMeterX(picture.dotsPerMeterX());
  indexed.setDotsPerMeterY(picture.dotsPerMeterY());
  indexed.setOffset(picture.offset());
  for (const QString& key : picture.textKeys()) indexed.setText(key, picture.text(key));
  if (picture.colorSpace().isValid()) indexed.setColorSpace(picture.colorSpace());
  return indexed;
}

QString DecimalSeparator() {
  return QString::fromLatin1(ExportDecimalSeparator(QLocale().decimalPoint().toStdString()));
}

}  // namespace

// Ticks and labels on whole rows: every k-th row from row 1, k fixed or, while
// the axis chooses its own spacing, as small as keeps the labels apart.
class RowTicker : public QCPAxisTicker {
 public:
  const QVector<QString>* labels = nullptr;
  int fixedStep = 0;  // 0: automatic
  int rowCount = 0;
  double axisPixels = 600;
  double labelPixels = 60;

  int StepFor(const QCPRange& range) const {
    if (fixedStep > 0) return fixedStep;
    const double pixelsPerRow = axisPixels / std::max(1.0, range.size());
    return std::max(1, static_cast<int>(std::ceil(labelPixels / std::max(1e-9, pixelsPerRow))));
  }

  QVector<double> Rows(const QCPRange& range) const {
    QVector<double> rows;
    const int k = StepFor(range);
    const int first = std::max(1, static_cast<int>(std::ceil(range.lower)));
    const int last = std::min(rowCount, static_cast<int>(std::floor(range.upper)));
    int r = 1 + ((first - 1 + k - 1) / k) * k;
    for (; r <= last; r += k) rows.push_back(r);
    return rows;
  }

 protected:
  QVector<double> createTickVector(double, const QCPRange& range) override { return Rows(range); }
  int getSubTickCount(double) override { return 0; }
  QString getTickLabel(double tick, const QLocale&, QChar, int) override {
    const int row = static_cast<int>(std::lround(tick));
    return labels != nullptr ? labels->value(row - 1) : QString();
  }
};

// One pane: its axis rect under a header of title and statistics, one bar,
// line and point series per satellite group, the limit bands and the mark of
// the shown record.
struct ChannelChart::Pane {
  QCPAxisRect* rect = nullptr;
  QCPAxis* x = nullptr;
  QCPAxis* y = nullptr;
  QCPLayoutGrid* header = nullptr;
  QCPTextElement* title = nullptr;
  QCPTextElement* stats = nullptr;
  std::array<QCPBars*, kGroups> bars{};
  std::array<QCPGraph*, kGroups> lines{};
  std::array<QCPGraph*, kGroups> points{};
  std::array<QCPItemRect*, 4> bands{};  // red low, amber low, amber high, red high
  QCPItemRect* marker = nullptr;
  int channel = -1;
};

ChannelChart::ChannelChart(QWidget* parent)
    : QWidget(parent), plot_(new QCustomPlot(this)), ticker_(new RowTicker), timeTicker_(new QCPAxisTickerDateTime) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(plot_);

  ticker_->labels = &labels_;
  timeTicker_->setDateTimeSpec(Qt::UTC);
  timeTicker_->setTickCount(6);
  plot_->setBackground(QBrush(QColor(240, 240, 240)));
  plot_->addLayer(QStringLiteral("bands"), plot_->layer(QStringLiteral("grid")), QCustomPlot::limBelow);
  // Unantialiased bars cost a few milliseconds for 2000 records; antialiased
  // ones ten times more.
  plot_->setNotAntialiasedElements(QCP::aePlottables);
  plot_->setPlottingHint(QCP::phFastPolylines, true);

  QFont smallFont = font();
  smallFont.setBold(false);
  smallFont.setPointSizeF(7.5);

  // A small legend of the satellites present, in one row above the plot,
  // beside the note on records the time axis leaves out.
  plot_->legend->setFont(smallFont);
  plot_->legend->setFillOrder(QCPLegend::foColumnsFirst);
  plot_->legend->setBrush(Qt::NoBrush);
  plot_->legend->setBorderPen(Qt::NoPen);
  plot_->legend->setTextColor(Qt::black);
  plot_->legend->setIconSize(10, 8);
  plot_->legend->setRowSpacing(0);
  plot_->legend->setColumnSpacing(10);
  plot_->legend->setMargins(QMargins(0, 0, 0, 0));
  auto* legendRow = new QCPLayoutGrid;
  plot_->plotLayout()->insertRow(0);
  plot_->plotLayout()->addElement(0, 0, legendRow);
  plot_->plotLayout()->setRowStretchFactor(0, 0.001);
  plot_->plotLayout()->setRowSpacing(0);
  legendRow->setMargins(QMargins(0, 0, 8, 0));
  note_ = new QCPTextElement(plot_, QString(), smallFont);
  note_->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  note_->setTextColor(QColor(90, 90, 90));
  note_->setMargins(QMargins(6, 0, 0, 0));
  legendRow->addElement(0, 0, note_);
  legendRow->addElement(0, 1, plot_->legend);
  legendRow->setColumnStretchFactor(1, 0.001);
  plot_->legend->setVisible(true);
  // The first pane's header goes between the legend and its axis rect.
  plot_->plotLayout()->insertRow(1);
  MakePane(0);

  // Beyond the operations: wheel zoom and drag along the horizontal axis,
  // reset by a double click, and a tooltip on the point under the mouse.
  plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
  plot_->installEventFilter(this);
  connect(plot_, &QCustomPlot::mouseDoubleClick, this, [this](QMouseEvent*) { ResetZoom(); });
  // A click that did not drag the view shows the record under it.
  connect(plot_, &QCustomPlot::mousePress, this, [this](QMouseEvent* e) { pressPos_ = e->pos(); });
  connect(plot_, &QCustomPlot::mouseRelease, this, [this](QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || (e->pos() - pressPos_).manhattanLength() > 3) return;
    for (const auto& pane : panes_) {
      if (!pane->rect->rect().contains(e->pos())) continue;
      const int row = NearestRow(pane->x->pixelToCoord(e->pos().x()));
      if (row >= 1 && row <= values_.size()) emit RowClicked(row);
      return;
    }
  });
  // A click on a satellite in the legend hides or shows its records.
  connect(plot_, &QCustomPlot::legendClick, this, [this](QCPLegend*, QCPAbstractLegendItem* item, QMouseEvent* e) {
    auto* entry = qobject_cast<QCPPlottableLegendItem*>(item);
    if (entry == nullptr || e->button() != Qt::LeftButton) return;
    const Pane& first = *panes_.front();
    for (std::size_t g = 0; g < kGroups; ++g) {
      if (entry->plottable() == first.bars[g] || entry->plottable() == first.points[g]) {
        SetSatelliteShown(static_cast<int>(g), hidden_[g]);
        return;
      }
    }
  });

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("ChartMenu"));
  QAction* save = menu_->addAction(QStringLiteral("Save Chart As..."));
  save->setObjectName(QStringLiteral("SaveChartAs"));
  connect(save, &QAction::triggered, this, &ChannelChart::SaveRequested);
  QMenu* axis = menu_->addMenu(QStringLiteral("Horizontal Axis"));
  axis->setObjectName(QStringLiteral("HorizontalAxis"));
  auto* axisChoice = new QActionGroup(axis);
  recordsAxis_ = axis->addAction(QStringLiteral("Records"));
  recordsAxis_->setObjectName(QStringLiteral("HorizontalAxisRecords"));
  timeAxisAction_ = axis->addAction(QStringLiteral("Time (UTC)"));
  timeAxisAction_->setObjectName(QStringLiteral("HorizontalAxisTime"));
  for (QAction* a : {recordsAxis_, timeAxisAction_}) {
    a->setCheckable(true);
    axisChoice->addAction(a);
  }
  recordsAxis_->setChecked(true);
  connect(recordsAxis_, &QAction::triggered, this, [this] { SetTimeAxis(false); });
  connect(timeAxisAction_, &QAction::triggered, this, [this] { SetTimeAxis(true); });
  plot_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(plot_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_->popup(plot_->mapToGlobal(pos)); });
  Rebuild();
}

ChannelChart::~ChannelChart() = default;

ChannelChart::Pane* ChannelChart::MakePane(int index) {
  auto pane = std::make_unique<Pane>();
  QCPLayoutGrid* layout = plot_->plotLayout();
  const int headerRow = 1 + 2 * index;
  QFont smallFont = font();
  smallFont.setBold(false);
  smallFont.setPointSizeF(7.5);
  QFont titleFont = smallFont;
  titleFont.setBold(true);

  if (index == 0) {
    pane->rect = plot_->axisRect();
    pane->rect->setMarginGroup(QCP::msLeft | QCP::msRight, new QCPMarginGroup(plot_));
  } else {
    pane->rect = new QCPAxisRect(plot_);
    // Its white background under the bands and grid, as the first rect's.
    pane->rect->setLayer(QStringLiteral("background"));
    layout->addElement(headerRow + 1, 0, pane->rect);
    pane->rect->setMarginGroup(QCP::msLeft | QCP::msRight, panes_.front()->rect->marginGroup(QCP::msLeft));
  }
  pane->header = new QCPLayoutGrid;
  layout->addElement(headerRow, 0, pane->header);
  layout->setRowStretchFactor(headerRow, 0.001);
  layout->setRowStretchFactor(headerRow + 1, 1);
  pane->header->setMargins(QMargins(0, 0, 8, 0));
  pane->title = new QCPTextElement(plot_, QString(), titleFont);
  pane->title->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
  pane->title->setMargins(QMargins(6, 1, 0, 0));
  pane->stats = new QCPTextElement(plot_, QString(), smallFont);
  pane->stats->setTextFlags(Qt::AlignRight | Qt::AlignVCenter);
  pane->stats->setMargins(QMargins(0, 1, 0, 0));
  pane->header->addElement(0, 0, pane->title);
  pane->header->addElement(0, 1, pane->stats);

  QCPAxisRect* rect = pane->rect;
  pane->x = rect->axis(QCPAxis::atBottom);
  pane->y = rect->axis(QCPAxis::atLeft);
  for (QCPAxis* axis : {pane->x, pane->y}) axis->setTickLabelFont(smallFont);
  pane->x->setTicker(timeAxis_ ? QSharedPointer<QCPAxisTicker>(timeTicker_) : QSharedPointer<QCPAxisTicker>(ticker_));
  pane->x->grid()->setVisible(false);
  pane->y->grid()->setPen(QPen(QColor(220, 220, 220), 0, Qt::DotLine));
  rect->setAutoMargins(QCP::msLeft | QCP::msBottom);
  rect->setMargins(QMargins(0, 2, 8, 0));
  rect->setBackground(Qt::white);
  rect->setRangeDrag(Qt::Horizontal);
  rect->setRangeZoom(Qt::Horizontal);

  for (std::size_t b = 0; b < pane->bands.size(); ++b) {
    auto* band = new QCPItemRect(plot_);
    band->setLayer(QStringLiteral("bands"));
    band->setClipAxisRect(rect);
    band->setPen(Qt::NoPen);
    band->setBrush(b == 0 || b == 3 ? kRedBand : kAmberBand);
    for (QCPItemPosition* corner : {band->topLeft, band->bottomRight}) {
      corner->setAxes(pane->x, pane->y);
      corner->setAxisRect(rect);
      corner->setTypeX(QCPItemPosition::ptAxisRectRatio);
      corner->setTypeY(QCPItemPosition::ptPlotCoords);
    }
    band->topLeft->setCoords(0, 0);
    band->bottomRight->setCoords(1, 0);
    band->setVisible(false);
    pane->bands[b] = band;
  }

  // The shown record's mark: a see-through band over its bar or point.
  pane->marker = new QCPItemRect(plot_);
  pane->marker->setLayer(QStringLiteral("overlay"));
  pane->marker->setClipAxisRect(rect);
  pane->marker->setPen(QPen(QColor(213, 94, 0), 1));
  pane->marker->setBrush(QColor(213, 94, 0, 70));
  for (QCPItemPosition* corner : {pane->marker->topLeft, pane->marker->bottomRight}) {
    corner->setAxes(pane->x, pane->y);
    corner->setAxisRect(rect);
    corner->setTypeY(QCPItemPosition::ptAxisRectRatio);
  }
  pane->marker->setVisible(false);

  // Lines first, so that every point is drawn over the lines.
  for (int g = 0; g < kGroups; ++g) {
    const auto i = static_cast<std::size_t>(g);
    pane->lines[i] = plot_->addGraph(pane->x, pane->y);
    pane->lines[i]->setAntialiased(true);
    pane->lines[i]->removeFromLegend();
  }
  for (int g = 0; g < kGroups; ++g) {
    const auto i = static_cast<std::size_t>(g);
    pane->bars[i] = new QCPBars(pane->x, pane->y);
    pane->bars[i]->setWidth(0.8);
    pane->bars[i]->setAntialiased(false);
    pane->bars[i]->setName(GroupName(g));
    pane->bars[i]->removeFromLegend();
    pane->points[i] = plot_->addGraph(pane->x, pane->y);
    pane->points[i]->setLineStyle(QCPGraph::lsNone);
    pane->points[i]->setName(GroupName(g));
    pane->points[i]->removeFromLegend();
  }

  // Every pane shows the same stretch of the horizontal axis, kept on the data.
  connect(pane->x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this](const QCPRange& range) {
    if (syncing_) return;
    const QCPRange full = FullRange();
    QCPRange bounded = range;
    if (range.lower < full.lower || range.upper > full.upper) {
      bounded = QCPRange(std::max(full.lower, range.lower), std::min(full.upper, range.upper));
      if (bounded.size() < 1) bounded = full;
    }
    syncing_ = true;
    for (const auto& p : panes_) {
      if (p->x->range() != bounded) p->x->setRange(bounded);
    }
    syncing_ = false;
    UpdateTicker();
  });

  panes_.push_back(std::move(pane));
  return panes_.back().get();
}

void ChannelChart::DropPane(Pane& pane) {
  for (std::size_t g = 0; g < kGroups; ++g) {
    plot_->removePlottable(pane.bars[g]);
    plot_->removePlottable(pane.lines[g]);
    plot_->removePlottable(pane.points[g]);
  }
  for (QCPItemRect* band : pane.bands) plot_->removeItem(band);
  plot_->removeItem(pane.marker);
  plot_->plotLayout()->remove(pane.header);
  plot_->plotLayout()->remove(pane.rect);
  plot_->plotLayout()->simplify();
}

void ChannelChart::SyncPanes() {
  const int wanted = 1 + std::min<int>(kMaxChartPanes - 1, static_cast<int>(further_.size()));
  while (PaneCount() > wanted) {
    DropPane(*panes_.back());
    panes_.pop_back();
  }
  while (PaneCount() < wanted) {
    Pane* added = MakePane(PaneCount());
    added->x->setRange(panes_.front()->x->range());
  }
  for (int p = 0; p < PaneCount(); ++p) {
    Pane& pane = *panes_[static_cast<std::size_t>(p)];
    pane.channel = p == 0 ? firstChannel_ : further_[p - 1].channel;
    const bool last = p + 1 == PaneCount();
    pane.x->setTickLabels(last);
    pane.x->setTicks(true);
    pane.rect->setMargins(QMargins(0, 2, 8, last ? 0 : 2));
    pane.rect->setAutoMargins(last ? QCP::msLeft | QCP::msBottom : QCP::msLeft);
  }
}

void ChannelChart::Record(const QString& op) {
  if (recording_) operations_.push_back(op);
}

QStringList ChannelChart::TakeOperations() {
  QStringList ops;
  ops.swap(operations_);
  return ops;
}

void ChannelChart::SetChartType(int type) {
  Record(QStringLiteral("ChartType=%1").arg(type));
  chartType_ = type;
  ScheduleRefresh();
}

void ChannelChart::SetFirstSeriesWidth(float twentiethsOfPoint) {
  Record(QStringLiteral("SeriesWidth=%1").arg(static_cast<double>(twentiethsOfPoint)));
  seriesWidth_ = twentiethsOfPoint;
  ScheduleRefresh();
}

void ChannelChart::SetCategoryAuto(bool automatic) {
  Record(QStringLiteral("CategoryAuto=%1").arg(automatic ? "true" : "false"));
  categoryAuto_ = automatic;
  ScheduleRefresh();
}

void ChannelChart::SetDivisionsPerTick(int rows) {
  // The labels' spacing places the ticks too; the call is only recorded.
  Record(QStringLiteral("DivisionsPerTick=%1").arg(rows));
}

void ChannelChart::SetDivisionsPerLabel(int rows) {
  Record(QStringLiteral("DivisionsPerLabel=%1").arg(rows));
  perLabel_ = std::max(1, rows);
  ScheduleRefresh();
}

void ChannelChart::SetRowCount(int rows) {
  Record(QStringLiteral("RowCount=%1").arg(rows));
  rows = std::max(0, rows);
  values_.resize(rows);
  labels_.resize(rows);
  ScheduleRefresh();
}

void ChannelChart::SetRow(int row) {
  Record(QStringLiteral("Row=%1").arg(row));
  row_ = row;
}

void ChannelChart::SetColumn(int column) {
  Record(QStringLiteral("Column=%1").arg(column));
  column_ = column;
}

void ChannelChart::SetData(double value) {
  Record(QStringLiteral("Data=%1").arg(value, 0, 'g', 15));
  if (column_ == 1 && row_ >= 1 && row_ <= values_.size()) values_[row_ - 1] = value;
  ScheduleRefresh();
}

void ChannelChart::SetRowLabel(const QString& label) {
  Record(QStringLiteral("RowLabel=%1").arg(label));
  if (row_ >= 1 && row_ <= labels_.size()) labels_[row_ - 1] = label;
  ScheduleRefresh();
}

void ChannelChart::ScheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(this, [this] { RefreshNow(); }, Qt::QueuedConnection);
}

void ChannelChart::RefreshNow() {
  refreshPending_ = false;
  Rebuild();
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

const QVector<double>& ChannelChart::ValuesOf(int pane) const {
  return pane == 0 ? values_ : further_[pane - 1].values;
}

bool ChannelChart::RowShown(int index) const {
  if (hidden_[static_cast<std::size_t>(GroupOf(satellites_.value(index)))]) return false;
  return !timeAxis_ || !std::isnan(times_.value(index, kNoTime));
}

double ChannelChart::RowKey(int row) const {
  if (row < 1 || row > values_.size()) return kNoTime;
  return timeAxis_ ? times_.value(row - 1, kNoTime) : row;
}

QCPRange ChannelChart::FullRange() const {
  if (!timeAxis_) return QCPRange(0.5, std::max<int>(1, static_cast<int>(values_.size())) + 0.5);
  if (timeOrder_.isEmpty()) return QCPRange(0, 60);
  const double first = times_[timeOrder_.front()];
  const double last = times_[timeOrder_.back()];
  const double margin = std::max(30.0, (last - first) * 0.02);
  return QCPRange(first - margin, last + margin);
}

void ChannelChart::Rebuild() {
  SyncPanes();
  const int n = static_cast<int>(values_.size());
  timeOrder_.clear();
  untimed_ = 0;
  if (timeAxis_) {
    for (int i = 0; i < n; ++i) {
      if (std::isnan(times_.value(i, kNoTime))) {
        ++untimed_;
      } else {
        timeOrder_.push_back(i);
      }
    }
    std::stable_sort(timeOrder_.begin(), timeOrder_.end(), [this](int a, int b) { return times_[a] < times_[b]; });
  }
  for (int p = 0; p < PaneCount(); ++p) BuildPane(*panes_[static_cast<std::size_t>(p)], ValuesOf(p));

  // The legend names the satellites present in the first pane, hidden ones greyed.
  plot_->legend->clearItems();
  const bool bars = chartType_ == kBar2d;
  std::array<bool, kGroups> present{};
  for (int i = 0; i < n; ++i) present[static_cast<std::size_t>(GroupOf(satellites_.value(i)))] = true;
  const Pane& first = *panes_.front();
  for (std::size_t g = 0; g < kGroups; ++g) {
    if (!present[g]) continue;
    QCPAbstractPlottable* entry = bars ? static_cast<QCPAbstractPlottable*>(first.bars[g]) : first.points[g];
    entry->addToLegend();
    if (hidden_[g]) plot_->legend->itemWithPlottable(entry)->setTextColor(kHiddenText);
  }
  note_->setText(TimeNote());

  syncing_ = true;
  for (const auto& pane : panes_) pane->x->setRange(FullRange());
  syncing_ = false;
  UpdateTicker();
}

void ChannelChart::BuildPane(Pane& pane, const QVector<double>& values) {
  const int n = static_cast<int>(values_.size());
  const bool bars = chartType_ == kBar2d;
  // Each shown row goes to its satellite's series, in key order.
  std::array<QVector<double>, kGroups> keys;
  std::array<QVector<double>, kGroups> groupValues;
  std::array<QVector<double>, kGroups> lineKeys;
  std::array<QVector<double>, kGroups> lineValues;
  double lo = 0;
  double hi = 0;
  bool any = false;
  auto take = [&](int i) {
    if (!RowShown(i)) return;
    const auto g = static_cast<std::size_t>(GroupOf(satellites_.value(i)));
    const double key = timeAxis_ ? times_[i] : i + 1;
    const double v = values.value(i);
    if (!bars) {
      // A pass does not join the next one hours later.
      if (timeAxis_ && !lineKeys[g].isEmpty() && !WithinOnePass(lineKeys[g].back(), key)) {
        lineKeys[g].push_back((key + lineKeys[g].back()) / 2);
        lineValues[g].push_back(kNoTime);
      }
      lineKeys[g].push_back(key);
      lineValues[g].push_back(v);
    }
    keys[g].push_back(key);
    groupValues[g].push_back(v);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  };
  if (timeAxis_) {
    for (int i : timeOrder_) take(i);
  } else {
    for (int i = 0; i < n; ++i) take(i);
  }

  // Twentieths of a point to pixels at 96 dots per inch; thinner than a pixel
  // draws a hairline.
  const double penPixels = seriesWidth_ / 20.0 * 96.0 / 72.0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const QColor colour = hidden_[g] ? kHiddenGrey : kGroupColours[g];
    pane.bars[g]->setVisible(bars);
    pane.points[g]->setVisible(!bars);
    pane.lines[g]->setVisible(!bars);
    pane.bars[g]->setBrush(colour);
    // On screen each point is a ready-drawn disc: thousands of drawn ellipses
    // cost most of a frame. Files written as vectors get true discs.
    pane.points[g]->setScatterStyle(vectorOutput_ ? QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 5)
                                                  : QCPScatterStyle(DiscPixmap(colour)));
    if (bars) {
      pane.bars[g]->setPen(QPen(colour.darker(130), penPixels < 1 ? 0 : penPixels));
      if (timeAxis_) {
        pane.bars[g]->setWidthType(QCPBars::wtAbsolute);
        pane.bars[g]->setWidth(3);
      } else {
        pane.bars[g]->setWidthType(QCPBars::wtPlotCoords);
        pane.bars[g]->setWidth(0.8);
      }
      pane.bars[g]->setData(keys[g], groupValues[g], true);
      pane.points[g]->data()->clear();
      pane.lines[g]->data()->clear();
    } else {
      // Bevelled joins: round ones are curves at every point.
      pane.lines[g]->setPen(QPen(colour, std::max(1.0, penPixels), Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin));
      pane.lines[g]->setData(lineKeys[g], lineValues[g], true);
      pane.points[g]->setData(keys[g], groupValues[g], true);
      pane.bars[g]->data()->clear();
    }
  }

  // Bars stand on zero; a line's axis is fitted to the values, with a band
  // around a constant one.
  QCPRange valueRange;
  if (bars || !any) {
    const double low = std::min(0.0, lo);
    const double high = std::max(1.0, hi);
    const double pad = (high - low) * 0.08;
    valueRange = QCPRange(low < 0 ? low - pad : 0, high + pad);
  } else {
    const double pad = hi > lo ? (hi - lo) * 0.08 : (lo != 0 ? std::abs(lo) * 0.02 : 0.5);
    valueRange = QCPRange(lo - pad, hi + pad);
  }
  pane.y->setRange(valueRange);

  // Limit bands, as far as they reach into the view (and a little beyond).
  const ChannelLimits* limits = limits_ ? limits_->For(pane.channel) : nullptr;
  const double below = valueRange.lower - valueRange.size();
  const double above = valueRange.upper + valueRange.size();
  auto place = [](QCPItemRect* band, std::optional<double> from, std::optional<double> to, double low, double high) {
    const double top = to ? std::min(*to, high) : high;
    const double bottom = from ? std::max(*from, low) : low;
    band->setVisible(top > bottom);
    band->topLeft->setCoords(0, top);
    band->bottomRight->setCoords(1, bottom);
  };
  if (limits == nullptr) {
    for (QCPItemRect* band : pane.bands) band->setVisible(false);
  } else {
    const auto lowEdge = limits->yellowLow ? limits->yellowLow : limits->redLow;
    const auto highEdge = limits->yellowHigh ? limits->yellowHigh : limits->redHigh;
    place(pane.bands[0], std::nullopt, limits->redLow, below, above);
    if (limits->yellowLow) {
      place(pane.bands[1], limits->redLow, lowEdge, below, above);
    } else {
      pane.bands[1]->setVisible(false);
    }
    if (limits->yellowHigh) {
      place(pane.bands[2], highEdge, limits->redHigh, below, above);
    } else {
      pane.bands[2]->setVisible(false);
    }
    if (limits->redHigh) {
      place(pane.bands[3], limits->redHigh, std::nullopt, below, above);
    } else {
      pane.bands[3]->setVisible(false);
    }
    if (!limits->redLow) pane.bands[0]->setVisible(false);
  }
  pane.title->setText(pane.channel >= 0 ? ChannelTitle(pane.channel) : QString());
}

void ChannelChart::SetRowSatellites(QVector<int> satellites) {
  satellites_ = std::move(satellites);
  ScheduleRefresh();
}

void ChannelChart::SetRowTimes(QVector<double> seconds) {
  times_ = std::move(seconds);
  ScheduleRefresh();
}

void ChannelChart::SetFirstChannel(int channel) {
  firstChannel_ = channel;
  ScheduleRefresh();
}

void ChannelChart::SetFurtherPanes(QVector<FurtherPane> panes) {
  if (panes.size() > kMaxChartPanes - 1) panes.resize(kMaxChartPanes - 1);
  further_ = std::move(panes);
  ScheduleRefresh();
}

void ChannelChart::SetLimits(std::shared_ptr<const LimitsTable> limits) {
  limits_ = std::move(limits);
  ScheduleRefresh();
}

void ChannelChart::SetTimeAxis(bool time) {
  timeAxis_ = time;
  (time ? timeAxisAction_ : recordsAxis_)->setChecked(true);
  for (const auto& pane : panes_) {
    pane->x->setTicker(time ? QSharedPointer<QCPAxisTicker>(timeTicker_) : QSharedPointer<QCPAxisTicker>(ticker_));
  }
  RefreshNow();
}

void ChannelChart::SetSatelliteShown(int group, bool shown) {
  if (group < 0 || group >= kGroups) return;
  hidden_[static_cast<std::size_t>(group)] = !shown;
  // The view stays where the user zoomed it.
  const QCPRange range = panes_.front()->x->range();
  Rebuild();
  panes_.front()->x->setRange(range);
  plot_->replot(QCustomPlot::rpImmediateRefresh);
}

bool ChannelChart::SatelliteShown(int group) const {
  return group >= 0 && group < kGroups && !hidden_[static_cast<std::size_t>(group)];
}

void ChannelChart::SetShownRow(int row) {
  shownRow_ = row;
  PlaceMarker();
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

void ChannelChart::PlaceMarker() {
  const double key = RowKey(shownRow_);
  for (const auto& pane : panes_) {
    const bool on = !std::isnan(key);
    pane->marker->setVisible(on);
    if (!on) continue;
    // At least 5 pixels wide, so that one row of 2000 is still seen. The
    // panes share their width; a pane not laid out yet has none of its own.
    const int pixels = pane->rect->width() > 0 ? pane->rect->width() : std::max(50, plot_->width() - 60);
    const double pixelsPerKey = pixels / std::max(1e-9, pane->x->range().size());
    const double half = std::max(timeAxis_ ? 0.0 : 0.5, 2.5 / std::max(1e-9, pixelsPerKey));
    pane->marker->topLeft->setCoords(key - half, 0);
    pane->marker->bottomRight->setCoords(key + half, 1);
  }
}

int ChannelChart::NearestRow(double key) const {
  if (!timeAxis_) return static_cast<int>(std::lround(key));
  int best = 0;
  double distance = std::numeric_limits<double>::infinity();
  for (int i : timeOrder_) {
    if (!RowShown(i)) continue;
    const double d = std::abs(times_[i] - key);
    if (d < distance) {
      distance = d;
      best = i + 1;
    }
  }
  return best;
}

QString ChannelChart::TimeNote() const {
  if (!timeAxis_ || untimed_ == 0) return {};
  return untimed_ == 1 ? QStringLiteral("1 record without a time is not shown")
                       : QStringLiteral("%1 records without a time are not shown").arg(untimed_);
}

QVector<int> ChannelChart::PaneChannels() const {
  QVector<int> channels{firstChannel_};
  for (const FurtherPane& pane : further_) channels.push_back(pane.channel);
  return channels;
}

QCPAxisRect* ChannelChart::PaneRect(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[static_cast<std::size_t>(pane)]->rect : nullptr;
}

QString ChannelChart::PaneTitle(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[static_cast<std::size_t>(pane)]->title->text() : QString();
}

QString ChannelChart::StatisticsLine(int pane) const {
  return pane >= 0 && pane < PaneCount() ? panes_[static_cast<std::size_t>(pane)]->stats->text() : QString();
}

void ChannelChart::UpdateStatistics() {
  // Of the rows shown: satellites not hidden, within the zoomed range.
  const QCPRange range = panes_.front()->x->range();
  const std::string separator = DecimalSeparator().toStdString();
  const int n = static_cast<int>(values_.size());
  std::vector<double> shown;
  for (int p = 0; p < PaneCount(); ++p) {
    Pane& pane = *panes_[static_cast<std::size_t>(p)];
    const QVector<double>& values = ValuesOf(p);
    shown.clear();
    for (int i = 0; i < n; ++i) {
      if (!RowShown(i)) continue;
      const double key = RowKey(i + 1);
      if (key >= range.lower && key <= range.upper) shown.push_back(values.value(i));
    }
    const ChannelLimits* limits = limits_ ? limits_->For(pane.channel) : nullptr;
    const ChannelStatistics stats = ComputeStatistics(shown, KindOf(pane.channel), limits);
    pane.stats->setText(QString::fromLatin1(StatisticsText(stats, separator)));
  }
}

QString ChannelChart::SaveAs(const QString& path) {
  const ChartSaveOutcome outcome = WriteTo(path, 2.0);
  return outcome.ok ? path + QStringLiteral(" saved") : ChartNotWrittenText(path, outcome.reason);
}

QString ChartNotWrittenText(const QString& path, const QString& reason) {
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(CannotBeWritten(reason.toLocal8Bit().toStdString()));
}

ChartSaveOutcome ChannelChart::WriteTo(const QString& path, double pngScale) {
  auto refuse = [](const QString& reason) { return ChartSaveOutcome{false, reason}; };
  const QFileInfo target(path);
  if (target.isDir()) return refuse(QStringLiteral("it is a folder"));
  if (!target.absoluteDir().exists()) return refuse(QStringLiteral("the folder does not exist"));
  const QString suffix = target.suffix().toLower();
  vectorOutput_ = suffix == QStringLiteral("svg") || suffix == QStringLiteral("pdf");
  if (vectorOutput_) {
    RefreshNow();
  } else {
    // The picture is drawn on its own below: the screen is not drawn for it,
    // only laid out, for the ticks that depend on the axes' length.
    Rebuild();
    for (const auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout}) {
      plot_->plotLayout()->update(phase);
    }
    UpdateTicker();
  }
  const auto backToScreen = qScopeGuard([this] {
    if (!vectorOutput_) return;
    vectorOutput_ = false;
    RefreshNow();
  });
  // The picture is made in memory and written as every file of the program
  // is: whole or not at all, a device or a link to one written in place.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (suffix == QStringLiteral("svg")) {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(plot_->size());
    generator.setViewBox(QRect(QPoint(0, 0), plot_->size()));
    generator.setTitle(PaneTitle(0));
    QCPPainter painter;
    if (!painter.begin(&generator)) return refuse(QStringLiteral("the picture could not be drawn"));
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    plot_->toPainter(&painter, plot_->width(), plot_->height());
    painter.end();
  } else if (suffix == QStringLiteral("pdf")) {
    // One page the size of the chart, drawn at the screen's resolution as
    // QCustomPlot's own PDF export draws it.
    QPdfWriter pdf(&buffer);
    pdf.setCreator(QString());
    pdf.setTitle(QString());
    const QScreen* screen = QGuiApplication::primaryScreen();
    pdf.setResolution(screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96);
    QPageLayout layout;
    layout.setMode(QPageLayout::FullPageMode);
    layout.setOrientation(QPageLayout::Portrait);
    layout.setMargins(QMarginsF(0, 0, 0, 0));
    layout.setPageSize(QPageSize(plot_->size(), QPageSize::Point, QString(), QPageSize::ExactMatch));
    pdf.setPageLayout(layout);
    QCPPainter painter;
    if (!painter.begin(&pdf)) return refuse(QStringLiteral("the PDF could not be written"));
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    painter.setWindow(QRect(QPoint(0, 0), plot_->size()));
    plot_->toPainter(&painter, plot_->width(), plot_->height());
    painter.end();
  } else if (!WithPaletteWhereExact(plot_->toPixmap(0, 0, pngScale).toImage()).save(&buffer, "PNG")) {
    return refuse(QStringLiteral("the picture could not be encoded"));
  }
  buffer.close();
  if (bytes.isEmpty()) return refuse(QStringLiteral("the picture could not be drawn"));
  const Outcome written = WriteFileWhole(QFile::encodeName(path).toStdString(),
                                             std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  if (!written.ok) {
    // The writer's reason is "cannot be written: <why>"; the caller says the first part.
    const std::string prefix = CannotBeWritten("");
    const std::string why =
        written.reason.starts_with(prefix) ? written.reason.substr(prefix.size()) : written.reason;
    return refuse(QString::fromLocal8Bit(why));
  }
  return ChartSaveOutcome{true, QString()};
}

void ChannelChart::UpdateTicker() {
  const Pane& first = *panes_.front();
  const Pane& last = *panes_.back();
  const QCPRange range = first.x->range();
  if (timeAxis_) {
    // The date where the view crosses a day.
    const QDate from = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(range.lower)), Qt::UTC).date();
    const QDate to = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(range.upper)), Qt::UTC).date();
    timeTicker_->setDateTimeFormat(from == to ? QStringLiteral("hh:mm:ss") : QStringLiteral("yyyy-MM-dd\nhh:mm"));
    last.x->setTickLabelRotation(0);
  } else {
    ticker_->rowCount = static_cast<int>(values_.size());
    ticker_->fixedStep = categoryAuto_ ? 0 : perLabel_;
    ticker_->axisPixels = std::max(50, first.rect->width() > 0 ? first.rect->width() : width() - 60);
    const QFontMetrics metrics(last.x->tickLabelFont());
    ticker_->labelPixels = metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 12;
    // A fixed spacing may put labels closer than their width: stand them on
    // end then, so that every k-th row keeps its label.
    const double rows = std::max(1.0, range.size());
    const double spacing = ticker_->axisPixels / rows * ticker_->StepFor(range);
    last.x->setTickLabelRotation(spacing < ticker_->labelPixels ? -90 : 0);
  }
  PlaceMarker();
  UpdateStatistics();
}

QVector<double> ChannelChart::LabelledRows() const { return ticker_->Rows(panes_.front()->x->range()); }

void ChannelChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  UpdateTicker();
}

void ChannelChart::ResetZoom() {
  panes_.front()->x->setRange(FullRange());
  plot_->replot(QCustomPlot::rpQueuedReplot);
}

QString ChannelChart::PointText(const QPoint& pos) const {
  for (int p = 0; p < PaneCount(); ++p) {
    const Pane& pane = *panes_[static_cast<std::size_t>(p)];
    if (!pane.rect->rect().contains(pos)) continue;
    const int row = NearestRow(pane.x->pixelToCoord(pos.x()));
    if (row < 1 || row > values_.size()) return {};
    const QLocale locale;
    QString text = QStringLiteral("Record %1").arg(row);
    if (!labels_[row - 1].isEmpty()) text += QStringLiteral("  ") + labels_[row - 1];
    if (const int group = GroupOf(satellites_.value(row - 1)); group < 4) text += QStringLiteral("  ") + GroupName(group);
    text += QStringLiteral("\n") + locale.toString(ValuesOf(p).value(row - 1), 'g', 15);
    const QString unit = p == 0 ? unit_
                                : (pane.channel >= 0 ? QString::fromLatin1(Texts().units[static_cast<std::size_t>(pane.channel)])
                                                     : QString());
    if (!unit.isEmpty()) text += QStringLiteral(" ") + unit;
    return text;
  }
  return {};
}

// Tooltips guess whether a text is HTML; the labels come from the log file, so
// the text is always escaped and handed over as HTML.
static QString AsTooltipHtml(const QString& plain) {
  return QStringLiteral("<p style='white-space:pre'>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

bool ChannelChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == plot_ && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = PointText(help->pos());
    QToolTip::showText(help->globalPos(), AsTooltipHtml(text.isEmpty() ? toolTip() : text), plot_);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QString RowLabelOf(const std::string& stamp) {
  if (stamp.size() < 12) return {};
  return QString::fromLatin1(stamp.substr(11, 8));
}

QString ChannelTitle(int channel) {
  if (channel < 0 || channel >= kChannelCount) return {};
  const auto i = static_cast<std::size_t>(channel);
  const QString caption = QString::fromLatin1(Texts().captions[i]);
  const QString unit = QString::fromLatin1(Texts().units[i]);
  return unit.isEmpty() ? caption : caption + QStringLiteral(" (") + unit + QStringLiteral(")");
}

void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel) {
  if (bars) {
    chart.SetChartType(ChannelChart::kBar2d);
    chart.SetFirstSeriesWidth(1);
  } else {
    chart.SetChartType(ChannelChart::kLine2d);
    chart.SetFirstSeriesWidth(50);
  }
  if (recordCount > 100) {
    const int k = static_cast<int>(std::nearbyint(recordCount / 50.0));  // halves to even
    chart.SetCategoryAuto(false);
    chart.SetDivisionsPerTick(k);
    chart.SetDivisionsPerLabel(k);
  }
  chart.SetRowCount(recordCount);
  const auto ch = static_cast<std::size_t>(channel);
  for (int r = 1; r <= recordCount; ++r) {
    const TelemetryRecord& record = table[r];
    chart.SetRow(r);
    chart.SetColumn(1);
    chart.SetData(ch < record.Values.size() ? record.Values[ch] : 0.0);
    chart.SetRowLabel(RowLabelOf(record.Stamp));
  }
  const int rows = std::max(0, recordCount);
  QVector<int> satellites(rows);
  QVector<double> times(rows);
  const auto satelliteChannel = static_cast<std::size_t>(SatelliteChannel());
  for (int r = 1; r <= rows; ++r) {
    satellites[r - 1] = static_cast<int>(table[r].Values[satelliteChannel]);
    const auto seconds = StampUtcSeconds(table[r].Stamp);
    times[r - 1] = seconds ? static_cast<double>(*seconds) : kNoTime;
  }
  chart.SetRowSatellites(std::move(satellites));
  chart.SetRowTimes(std::move(times));
  chart.SetFirstChannel(channel);
}

void PlotChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                  const QVector<int>& channels) {
  if (channels.isEmpty()) return;
  PlotChannel(chart, bars, table, recordCount, channels.front());
  QVector<FurtherPane> further;
  for (qsizetype p = 1; p < channels.size() && p < kMaxChartPanes; ++p) {
    FurtherPane pane;
    pane.channel = channels[p];
    const auto ch = static_cast<std::size_t>(pane.channel);
    pane.values.resize(std::max(0, recordCount));
    for (int r = 1; r <= recordCount; ++r) pane.values[r - 1] = ch < kChannelCount ? table[r].Values[ch] : 0.0;
    further.push_back(std::move(pane));
  }
  chart.SetFurtherPanes(std::move(further));
}

}  // namespace qb2
