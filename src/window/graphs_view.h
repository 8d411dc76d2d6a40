// The panes of the Telemetry Graphs window: one channel each, stacked over a
// shared UTC time axis, drawn from a History at a few points per pixel column.
// The time span shown is the view's own state: it changes only when the user
// pans or zooms, follows the latest records or goes to a pass, never because
// data arrived, a pane was added or the drawing style changed.
#pragma once

#include <QVector>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "analysis/history.h"
#include "analysis/limits.h"
#include "decoding/outcome.h"

class QCustomPlot;
class QCPAxisRect;
class QCPAxisTickerDateTime;
class QCPTextElement;
class QLabel;
class QScrollArea;

namespace qb2 {

// At most this many panes; each at least kMinPaneHeight pixels high.
inline constexpr int kMaxGraphPanes = 8;
inline constexpr int kMinPaneHeight = 80;

// The time span of the view, seconds since 1970 UTC.
struct TimeSpan {
  double from = 0;
  double to = 0;
};

class GraphsView : public QWidget {
  Q_OBJECT

 public:
  explicit GraphsView(QWidget* parent = nullptr);
  ~GraphsView() override;

  // The records drawn; it must outlive the view, or be replaced before it goes.
  void SetHistory(const History* history);
  // The panes' channels, top to bottom (at most kMaxGraphPanes are kept).
  void SetChannels(const QVector<int>& channels);
  QVector<int> Channels() const { return channels_; }
  // Bars instead of lines (where there are more bars than pixels: lines, with a note).
  void SetBars(bool bars);
  bool Bars() const { return bars_; }
  void SetLimits(std::shared_ptr<const LimitsTable> limits);
  void SetSatelliteShown(int group, bool shown);
  bool SatelliteShown(int group) const { return !hidden_[static_cast<std::size_t>(group)]; }
  // The first line of the drawing (saved files carry it).
  void SetTitle(const QString& title);
  QString Title() const;

  TimeSpan Span() const { return span_; }
  // Shows `span` (an empty or reversed one is widened to a minute).
  void SetSpan(TimeSpan span);
  // Draws what the history holds now, keeping the span.
  void Redraw();

  // For each pane: its title, then each shown satellite's value at `seconds`
  // (the nearest record in time, with its time), one line each.
  QString CursorText(double seconds) const;
  // Puts the cursor line at `seconds` in every pane.
  void PlaceCursor(double seconds);
  // The program's CSV ("UTC;" and captions, ";" after every field, CR LF,
  // ISO 8859-1) of the charted channels and the Satellite channel, for the
  // shown satellites' records inside the span, in the order they came.
  std::string ShownDataCsv(std::string_view decimalSeparator) const;
  // Writes the view as drawn: ".svg" SVG, ".pdf" PDF, otherwise PNG at
  // `pngScale` times the size on screen; whole or not at all.
  Outcome WriteTo(const QString& path, double pngScale);

  QCustomPlot* Plot() const { return plot_; }
  int PaneCount() const { return static_cast<int>(panes_.size()); }
  QCPAxisRect* PaneRect(int pane) const;
  QString Note() const;

 signals:
  // The user panned or zoomed (not a change the program made).
  void SpanChangedByUser();
  void CursorMoved(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Pane;
  void Rebuild();
  void OnRangeChanged(double lower, double upper);
  void DrawPane(Pane& pane, int columns);
  void UpdateAxis();
  void UpdateHeight();
  void UpdateLegend();

  QScrollArea* scroll_;
  QCustomPlot* plot_;
  QCPTextElement* title_;
  QCPTextElement* note_;
  QSharedPointer<QCPAxisTickerDateTime> ticker_;
  std::vector<std::unique_ptr<Pane>> panes_;
  const History* history_ = nullptr;
  QVector<int> channels_;
  std::shared_ptr<const LimitsTable> limits_;
  std::array<bool, kSatelliteGroups> hidden_{};
  bool bars_ = false;
  bool drawnAsLines_ = false;  // bars asked for, too many to draw
  TimeSpan span_{0, 60};
  bool settingSpan_ = false;
  double cursor_ = 0;
  bool cursorShown_ = false;
  History::Trace trace_;  // reused
};

}  // namespace qb2
