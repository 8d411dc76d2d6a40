// Form1: the one working window. It owns the decoding state and the controls
// and wires menus and controls to the commands, which live in their own files.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

#include "decoding/decoding_state.h"
#include "window/busy_pointer.h"
#include "window/channel_grid.h"
#include "window/file_dialogs.h"
#include "window/follow_command.h"
#include "window/form_style.h"
#include "window/open_command.h"
#include "window/receive_command.h"
#include "window/screenshot.h"
#include "window/startup_paths.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QKeyEvent;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace qb2 {

class ChannelChart;
class GraphsWindow;
class Info;
class LoadIndicator;
class ReceptionField;
class RecordView;

inline constexpr char kMainWindowTitle[] = "ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz";

struct Form1Options {
  QString programFolder;  // holds conf.ini; screenshots go here by default. Empty: the executable's folder
  OpenDialog openDialog;  // empty: the platform's file dialog
  SaveChartDialog saveChartDialog;  // empty: the platform's file dialog
  ProgramLauncher launcher = StartDetached;
  FolderCheck folderWritable = CanWriteFolder;  // decides whether screenshots may stay beside the program
  ReceiveDialog receiveDialog;  // empty: the window's own dialog
  std::chrono::milliseconds receiveRetryInterval = kDefaultRetryInterval;  // after a dropped or refused connection
  QString receiveSettingsFile;  // what the window remembers (qb2view.ini); empty: the user's XDG config folder
  QString limitsFile;  // empty: limits.ini beside the settings file
  FollowDialog followDialog;  // empty: the platform's folder dialog
};

class Form1 : public QMainWindow, public LoadView, private OpenTarget, private ReceiveTarget {
  Q_OBJECT

 public:
  explicit Form1(Form1Options options = {});
  ~Form1() override;

  // The commands, as the menus and controls run them.
  void MenuFileOpen_Click();
  void MenuFileReceive_Click();
  void MenuFileStopReceiving_Click();
  void MenuFileFollow_Click();
  // Follows a station's folder (qb2view --follow FOLDER), ending a reception or following.
  void FollowFolder(const QString& folder);
  void MenuFileExit_Click();
  void WriteCSVFile_Click();
  void WriteTLMFile_Click();
  void MnuInfo_Click();
  void MenuHelpManual_Click();
  // The Telemetry Graphs window, made at its first use, over every record of
  // the last Open's logs and of the records that arrived since.
  void ShowGraphs();
  void Command1_Click();
  void Check1_Click();
  void Option1_Click(int index);
  // Ctrl+click on an option button: charts the channel in a further pane, or
  // takes a charted channel's pane away.
  void ToggleChartChannel(int index);
  void HScroll1_Change();

  void ShowRecord(int record);
  void DrawChannelChart(int channel);

  // Opens `paths` as if chosen in the Open dialog (dropped files, the command
  // line). Like every Open it returns while the files load; OpenFinished()
  // tells when they have.
  void OpenFiles(const QStringList& paths);
  // Whether an Open is loading.
  bool Loading() const;
  // The chart's "Save Chart As...": asks for a PNG, SVG or PDF path and writes it.
  void SaveChartAs();

  // LoadView: a load reports every frame it examines; the satellite label and
  // the candidate-line count keep the latest values and are shown a few times
  // a second and when the load ends.
  void ClearValueBoxes() override;
  void ShowBusyPointer() override;
  void ShowSatellite(std::string_view caption) override;
  void ShowCandidateLineCount(std::int64_t count) override;

 signals:
  // An Open has ended: its records are shown and the status line says how it went.
  void OpenFinished();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Esc cancels a running Open; so does closing the window.
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // OpenTarget and ReceiveTarget
  DecodingState& Decoding() override { return *state_; }
  LoadView& LoadDisplay() override { return *this; }
  void SetLastFile(const QString& path) override { lastFile_ = path; }
  void SetStatus(const QString& text) override;
  // The status line says `text`; its tooltip says `toolTip` (e.g. with a file's whole path).
  void SetStatus(const QString& text, const QString& toolTip);
  void ViewRefresh() override;
  void RestoreNormalPointer() override { busy_.reset(); }
  void BeginLoading() override;
  void ShowProgress(const OpenProgress& progress) override;
  void EndLoading() override;
  void OpenEnded() override;
  // ReceiveTarget
  void SetReceptionStatus(const QString& text, const QStringList& names) override;
  void ReceptionStarting() override;
  void ReceptionStarted() override { ViewRefresh(); }
  void RecordsArrived(int left) override;
  void ReceivingChanged(bool receiving) override;

  void BuildControls();
  void BuildMenus();
  void ShowFileInTitle(const QString& path);

  std::unique_ptr<DecodingState> state_;
  Form1Options options_;
  OpenCommand open_;
  std::unique_ptr<ReceiveCommand> receive_;
  std::unique_ptr<FollowCommand> follow_;
  QString limitsProblem_;  // told once after the first Open, which would hide it
  QWidget* client_ = nullptr;
  std::unique_ptr<ChannelGrid> grid_;
  QLabel* label1_ = nullptr;
  QLabel* label3_ = nullptr;
  ChannelChart* chart_ = nullptr;
  QCheckBox* check1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QLineEdit* text4_ = nullptr;
  ReceptionField* receptionField_ = nullptr;  // the reception's state, in the status bar from the first reception on
  QLineEdit* text2_ = nullptr;
  QScrollBar* hscroll1_ = nullptr;
  QLabel* label5_ = nullptr;  // hidden: the candidate-line count
  QPushButton* cancel_ = nullptr;  // shown while a long load runs
  QPointer<Info> info_;
  QPointer<GraphsWindow> graphs_;
  QPointer<QDialog> manual_;
  QString programFolder_;
  std::optional<BusyPointer> busy_;

  std::shared_ptr<const LimitsTable> limits_;
  QString limitsFile_;  // where limits_ came from: never written over
  QString lastFile_;
  QString imagePath_;

  std::unique_ptr<RecordView> view_;
  std::unique_ptr<LoadIndicator> indicator_;
  // What an Open from OpenFiles adds to the status line when it ends.
  QString receptionStopped_;  // the TNC whose reception it ended
  bool tellLimitsProblem_ = false;
};

}  // namespace qb2
