// The chart of one channel over all records, in the chart frame. Its interface
// is the set of chart operations the program relies on (chart type, the first
// series' setting, category-axis spacing, row count, row, column, data, row
// label); each operation takes effect at the next repaint, so a whole rebuild
// costs one replot.
#pragma once

#include <QStringList>
#include <QVector>
#include <QWidget>
#include <array>

#include "decoding/telemetry.h"

class QCustomPlot;
class QCPBars;
class QCPGraph;
class QCPItemRect;
class QMenu;

namespace qb2 {

class RowTicker;

inline constexpr char kChartFileFilters[] = "PNG Image (*.png);;PDF Document (*.pdf)";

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
  // Marks the row of the record the grid shows; 0 or a row beyond the chart: no mark.
  void SetShownRow(int row);

  // Writes the chart as it is drawn to a ".pdf" path as PDF, to any other as
  // PNG, whole or not at all; returns the status line's text.
  QString SaveAs(const QString& path);

  // Rebuilds and repaints now instead of at the next event-loop turn.
  void RefreshNow();

  // Test hooks: every operation as "Name=value", in call order, while recording.
  void SetRecording(bool on) { recording_ = on; }
  QStringList TakeOperations();

  int ChartType() const { return chartType_; }
  int RowCount() const { return static_cast<int>(values_.size()); }
  bool CategoryAuto() const { return categoryAuto_; }
  int DivisionsPerLabel() const { return perLabel_; }
  float FirstSeriesWidth() const { return seriesWidth_; }
  QString Label(int row) const { return labels_.value(row - 1); }
  // Rows whose tick carries a label, as the axis would draw them now.
  QVector<double> LabelledRows() const;
  // The tooltip text for the point under `pos` (plot coordinates), or empty.
  QString PointText(const QPoint& pos) const;
  QCustomPlot* Plot() const { return plot_; }

 signals:
  // A click (not a drag) on the plot over row `row`.
  void RowClicked(int row);
  // "Save Chart As..." chosen in the chart's context menu.
  void SaveRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Record(const QString& op);
  void ScheduleRefresh();
  void Rebuild();
  void UpdateTicker();
  void ResetZoom();
  void PlaceMarker();

  // One bar series and one point series per satellite, the last for unknown ones.
  static constexpr int kGroups = 5;
  QCustomPlot* plot_;
  std::array<QCPBars*, kGroups> bars_{};
  std::array<QCPGraph*, kGroups> points_{};
  QCPGraph* line_;
  QCPItemRect* marker_;
  QMenu* menu_;
  QSharedPointer<RowTicker> ticker_;
  QPoint pressPos_;

  int chartType_ = kBar2d;
  float seriesWidth_ = 1;
  bool categoryAuto_ = true;
  int perLabel_ = 1;
  int row_ = 1;
  int column_ = 1;
  QVector<double> values_;
  QVector<QString> labels_;
  QVector<int> satellites_;
  int shownRow_ = 0;
  QString unit_;
  bool refreshPending_ = false;
  bool recording_ = false;
  QStringList operations_;
};

// Rebuilds the chart of `channel` over records 1..recordCount: bars when
// `bars`, else a line; from 101 records on, a tick and a label every
// round-half-even(recordCount / 50) rows. Rows are coloured by the record's
// satellite.
void PlotChannel(ChannelChart& chart, bool bars, const RecordTable& table, int recordCount, int channel);

// Characters 12 to 19 of a stamp (the time of day after a date and a blank).
QString RowLabelOf(const std::string& stamp);

}  // namespace qb2
