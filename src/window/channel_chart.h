// The chart of one channel over all records, in the chart frame. Its interface
// is the set of chart operations the program relies on (chart type, the first
// series' setting, category-axis spacing, row count, row, column, data, row
// label); each operation takes effect at the next repaint, so a whole rebuild
// costs one replot.
//
// Beyond those operations the chart is a telemetry grapher: further panes of
// other channels under the first (sharing the horizontal axis), a statistics
// line per pane, satellites shown or hidden from the legend, a records or a
// UTC time axis, and limit bands. It draws the same on screen and offscreen.
#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>
#include <array>
#include <memory>

#include "analysis/limits.h"
#include "analysis/passes.h"
#include "decoding/outcome.h"
#include "decoding/telemetry.h"

class QCustomPlot;
class QCPAxis;
class QCPAxisRect;
class QCPAxisTickerDateTime;
class QCPBars;
class QCPGraph;
class QCPItemRect;
class QCPLayoutGrid;
class QCPRange;
class QCPTextElement;
class QAction;
class QMenu;

namespace qb2 {

class RowTicker;
struct ChartPane;

inline constexpr char kChartFileFilters[] = "PNG Image (*.png);;SVG Image (*.svg);;PDF Document (*.pdf)";

// At most this many panes, the first included.
inline constexpr int kMaxChartPanes = 4;

// Told each operation of the chart's interface as "Name=value", in call
// order (a log of what was asked of the chart); the texts are made only while
// a recorder is set.
class ChartOperationRecorder {
 public:
  virtual ~ChartOperationRecorder() = default;
  virtual void Operation(const QString& text) = 0;
};

// A pane under the first: its channel and one value per row.
struct FurtherPane {
  int channel = 0;
  QVector<double> values;
};

class ChannelChart : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kBar2d = 1;   // two-dimensional bars
  static constexpr int kLine2d = 3;  // two-dimensional line

  explicit ChannelChart(QWidget* parent = nullptr);
  ~ChannelChart() override;

  void SetChartType(int type);
  // The first series' pen width in twentieths of a point (1 with bars, 50 with a line).
  void SetFirstSeriesWidth(float twentiethsOfPoint);
  // false: the category axis stops choosing its own tick and label spacing.
  void SetCategoryAuto(bool automatic);
  void SetDivisionsPerTick(int rows);
  void SetDivisionsPerLabel(int rows);
  // Exactly this many rows; rows of an earlier, longer chart are gone.
  void SetRowCount(int rows);
  void SetRow(int row);
  void SetColumn(int column);
  void SetData(double value);  // into the current row and column (only column 1 is drawn)
  void SetRowLabel(const QString& label);

  // Unit shown after values in the tooltip; not part of the chart's data.
  void SetValueUnit(const QString& unit) { unit_ = unit; }
  // The satellite of each row, 1..4 (QB-2A..QB-2D), any other value unknown:
  // each bar or point takes its satellite's colour; a legend names those present.
  void SetRowSatellites(QVector<int> satellites);
  // The UTC time of each row in seconds since 1970, NaN where its stamp has none.
  void SetRowTimes(QVector<double> seconds);
  // The first pane's channel: its title, statistics words and limits.
  void SetFirstChannel(int channel);
  // The panes under the first (at most kMaxChartPanes - 1 are kept).
  void SetFurtherPanes(QVector<FurtherPane> panes);
  // Limits drawn as bands and counted in the statistics; nullptr: none.
  void SetLimits(std::shared_ptr<const LimitsTable> limits);
  // The horizontal axis: record numbers (false, the default) or UTC time.
  void SetTimeAxis(bool time);
  // Satellite group 0..3 (QB-2A..QB-2D) or 4 (unknown) shown or hidden, as a
  // click on its legend entry toggles it.
  void SetSatelliteShown(int group, bool shown);
  // Marks the row of the record the grid shows; 0 or a row beyond the chart: no mark.
  void SetShownRow(int row);

  // Writes the chart as it is drawn to a ".pdf" path as PDF, to a ".svg" one
  // as SVG (text kept as text), to any other as PNG of `pngScale` times the
  // chart's size, whole or not at all. Its subject is `path`.
  Outcome WriteTo(const QString& path, double pngScale);

  // Rebuilds and repaints now instead of at the next event-loop turn.
  void RefreshNow();

  // Where each operation is told; nullptr (the default): nowhere.
  void SetRecorder(ChartOperationRecorder* recorder) { recorder_ = recorder; }

  // The channels of the panes, top to bottom.
  QVector<int> PaneChannels() const;

 signals:
  // A click (not a drag) on the plot over row `row`.
  void RowClicked(int row);
  // "Save Chart As..." chosen in the chart's context menu.
  void SaveRequested();
  // A double click on the plot (which also shows every record again).
  void DoubleClicked();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static constexpr int kGroups = kSatelliteGroups;
  using Pane = ChartPane;

  // Tells the recorder the operation `text()` names, made only when there is one.
  template <class Text>
  void Record(const Text& text) {
    if (recorder_ != nullptr) recorder_->Operation(text());
  }
  void BuildLegend(const QFont& smallFont);
  void BuildMenu();
  void ScheduleRefresh();
  void Rebuild();
  void UpdateLegend();
  void BuildPane(Pane& pane, const QVector<double>& values);
  void SyncPanes();
  Pane* MakePane(int index);
  void DropPane(Pane& pane);
  void UpdateTicker();
  void UpdateStatistics();
  void ResetZoom();
  void PlaceMarker();
  QCPRange FullRange() const;
  bool RowShown(int index) const;
  int NearestRow(double key) const;
  const QVector<double>& ValuesOf(int pane) const;
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  QString PaneTitle(int pane) const;
  // "N records without a time are not shown" on the time axis, else empty.
  QString TimeNote() const;
  // The horizontal position of a row on the current axis; NaN where it is not drawn.
  double RowKey(int row) const;
  // The tooltip text for the point under `pos` (plot coordinates), or empty.
  QString PointText(const QPoint& pos) const;

  QCustomPlot* plot_;
  std::vector<std::unique_ptr<Pane>> panes_;
  QCPTextElement* note_;
  QMenu* menu_;
  QAction* recordsAxis_;
  QAction* timeAxisAction_;
  QSharedPointer<RowTicker> ticker_;
  QSharedPointer<QCPAxisTickerDateTime> timeTicker_;
  QPoint pressPos_;
  bool syncing_ = false;

  int chartType_ = kBar2d;
  float seriesWidth_ = 1;
  bool categoryAuto_ = true;
  int perLabel_ = 1;
  int row_ = 1;
  int column_ = 1;
  QVector<double> values_;
  QVector<QString> labels_;
  QVector<int> satellites_;
  QVector<double> times_;
  QVector<int> timeOrder_;  // rows drawn on the time axis (0-based), by time
  int firstChannel_ = -1;
  QVector<FurtherPane> further_;
  std::shared_ptr<const LimitsTable> limits_;
  bool timeAxis_ = false;
  std::array<bool, kGroups> hidden_{};
  int untimed_ = 0;
  int shownRow_ = 0;
  QString unit_;
  bool vectorOutput_ = false;  // drawing into an SVG or PDF file
  bool zoomed_ = false;  // the user's zoom, kept through rebuilds
  bool rebuilding_ = false;
  double zoomLower_ = 0;
  double zoomUpper_ = 0;
  bool barsAsLines_ = false;  // more bars than pixels
  bool refreshPending_ = false;
  ChartOperationRecorder* recorder_ = nullptr;
};

// Rebuilds the chart of `channel` over records 1..recordCount: bars when
// `bars`, else a line; from 101 records on, a tick and a label every
// round-half-even(recordCount / 50) rows. Rows are coloured by the record's
// satellite and placed at their stamp's time on the time axis.
void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel);
// The chart's type, series width, label spacing and row count for `rowCount`
// rows, as PlotChannel sets them.
void ShapeRows(ChannelChart& chart, bool bars, int rowCount);

// PlotChannel of channels[0], then a further pane for each other channel.
void PlotChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                  const QVector<int>& channels);
// As PlotChannels, for a table just loaded (none of its records made yet):
// each block not decoded yet is decoded into one record reused for every
// row, and left so in the table, so that the records' memory is never
// touched (a command's chart reads each row once).
void PlotLoadedChannels(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount,
                        const QVector<int>& channels);

// Characters 12 to 19 of a stamp (the time of day after a date and a blank).
QString RowLabelOf(const std::string& stamp);

// "Caption (unit)", or the caption alone for a channel without a unit.
QString ChannelTitle(int channel);

}  // namespace qb2
