// Form1: the one working window. It owns the decoding state and the controls
// and wires menus and controls to the commands, which live in their own files.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>

#include "decoding/decoding_state.h"
#include "window/busy_pointer.h"
#include "window/channel_grid.h"
#include "window/open_command.h"
#include "window/screenshot.h"
#include "window/startup_paths.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace qb2 {

class ChannelChart;
class Info;

inline constexpr char kMainWindowTitle[] = "ZE-2R, -2E, -2R, -2A Vadoziv Ozuzurede Zadaraz";
inline constexpr int kClientWidth = 750;
inline constexpr int kClientHeight = 669;

struct Form1Options {
  QString programFolder;  // holds conf.ini; screenshots go here by default. Empty: the executable's folder
  OpenDialog openDialog;  // empty: the platform's file dialog
  ProgramLauncher launcher = StartDetached;
  FolderCheck folderWritable = CanWriteFolder;  // decides whether screenshots may stay beside the program
};

class Form1 : public QMainWindow, public LoadView, private OpenTarget {
  Q_OBJECT

 public:
  explicit Form1(Form1Options options = {});
  ~Form1() override;

  // The commands, as the menus and controls run them.
  void MenuFileOpen_Click();
  void MenuFileExit_Click();
  void WriteCSVFile_Click();
  void WriteTLMFile_Click();
  void MnuInfo_Click();
  void Command1_Click();
  void Check1_Click();
  void Option1_Click(int index);
  void HScroll1_Change();

  void ShowRecord(int record);
  void DrawChannelChart(int channel);

  // Controls and state, for tests.
  ChannelGrid& Grid() { return *grid_; }
  QWidget* ClientArea() const { return client_; }
  QLabel* Label1() const { return label1_; }
  QLabel* Label3() const { return label3_; }
  QGroupBox* Frame1() const { return frame1_; }
  ChannelChart* Chart() const { return chart_; }
  QCheckBox* Check1() const { return check1_; }
  QPushButton* Command1() const { return command1_; }
  QLineEdit* Text4() const { return text4_; }
  QLineEdit* Text2() const { return text2_; }
  QScrollBar* HScroll1() const { return hscroll1_; }
  Info* InfoWindow() const;
  const DecodingState& State() const { return *state_; }
  int SelectedChannel() const { return selectedChannel_; }
  const QString& LastFile() const { return lastFile_; }
  const QString& ImagePath() const { return imagePath_; }
  std::int64_t CandidateLineCount() const { return label5_; }
  const OpenCommand& Open() const { return open_; }
  void SetOpenDialog(OpenDialog dialog) { open_.SetDialog(std::move(dialog)); }
  OpenDialog Dialog() const { return open_.Dialog(); }
  QAction* Action(const QString& text) const;

  // LoadView
  void ClearValueBoxes() override;
  void ShowBusyPointer() override;
  void ShowSatellite(std::string_view caption) override;
  void ShowCandidateLineCount(std::int64_t count) override;

 private:
  // OpenTarget
  DecodingState& Decoding() override { return *state_; }
  LoadView& LoadDisplay() override { return *this; }
  void SetLastFile(const QString& path) override { lastFile_ = path; }
  void SetStatus(const QString& text) override;
  void ViewRefresh() override;
  void RestoreNormalPointer() override { busy_.reset(); }

  void BuildControls();
  void BuildMenus();
  void FitFonts();
  QString DecimalSeparator() const;

  std::unique_ptr<DecodingState> state_;
  Form1Options options_;
  OpenCommand open_;
  QWidget* client_ = nullptr;
  std::unique_ptr<ChannelGrid> grid_;
  QLabel* label1_ = nullptr;
  QLabel* label3_ = nullptr;
  QGroupBox* frame1_ = nullptr;
  ChannelChart* chart_ = nullptr;
  QCheckBox* check1_ = nullptr;
  QPushButton* command1_ = nullptr;
  QLineEdit* text4_ = nullptr;
  QLineEdit* text2_ = nullptr;
  QScrollBar* hscroll1_ = nullptr;
  QPointer<Info> info_;
  std::optional<BusyPointer> busy_;

  int selectedChannel_ = 0;
  QString lastFile_;
  QString imagePath_;
  QString tlmPath_;
  std::int64_t label5_ = 0;  // the hidden candidate-line count
};

}  // namespace qb2
