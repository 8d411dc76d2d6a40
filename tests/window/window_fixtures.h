// Helpers for the window tests: log files in a temporary folder and a Form1
// whose Open dialog answers from a queue.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>

#include "kiss_log_builder.h"
#include "window/channel_chart.h"
#include "window/main_window.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QColor& colour, std::ostream* os) { *os << colour.name().toStdString(); }

namespace qb2::test {

// A log of `blocks` blocks, stamped "<date> 12:00:NN UTC"; payload byte 11
// (CPU reset count, channel 12) counts from `firstReset`. `satellites` lists the
// satellite numbers (1..4, channel 68) the blocks take in turn; the frames
// always come from QB-2B's call.
inline Bytes TelemetryLog(int blocks, int firstReset = 0, const std::string& date = "2015-11-19",
                          std::vector<int> satellites = {2}) {
  KissLogBuilder b;
  for (int i = 0; i < blocks; ++i) {
    if (i % 10 == 0) b.meta(date + " 12:00:" + (i / 10 < 10 ? "0" : "") + std::to_string(i / 10 % 60) + " UTC;1");
    Payload p = ValidPayload();
    p[11] = static_cast<std::uint8_t>((firstReset + i) % 256);
    p[37] = static_cast<std::uint8_t>(satellites[static_cast<std::size_t>(i) % satellites.size()] << 4 | 0x07);
    b.sat("ZQ7KC", Block(p));
  }
  return b.bytes();
}

// Runs `start` and, where it started an Open of `window`, the event loop until
// that Open has ended.
template <class Start>
void WaitForOpen(Form1& window, const Start& start) {
  QSignalSpy ended(&window, &Form1::OpenFinished);
  start();
  if (ended.isEmpty() && window.Loading()) {
    EXPECT_TRUE(ended.wait(60000)) << "the Open did not end";
  }
}

class WindowFixture {
 public:
  // `settings`: the text of a conf.ini to put beside the program, if any;
  // `limits`: the text of the limits file the window reads, if any.
  explicit WindowFixture(const char* settings = nullptr, const char* limits = nullptr) {
    if (settings != nullptr) {
      QFile conf(dir_.filePath("conf.ini"));
      conf.open(QIODevice::WriteOnly);
      conf.write(settings);
    }
    Form1Options options;
    if (limits != nullptr) {
      QFile file(dir_.filePath("limits.ini"));
      file.open(QIODevice::WriteOnly);
      file.write(limits);
      options.limitsFile = file.fileName();
    }
    options.programFolder = dir_.path();
    options.openDialog = [this]() -> std::optional<QStringList> {
      if (answers_.empty()) return std::nullopt;
      auto a = answers_.front();
      answers_.pop_front();
      return a;
    };
    options.saveChartDialog = [this](const QString& proposed) -> QString {
      saveProposals_.push_back(proposed);
      if (saveAnswers_.empty()) return QString();
      QString a = saveAnswers_.front();
      saveAnswers_.pop_front();
      return a;
    };
    options.receiveDialog = [this](const ReceiveChoice& suggested) -> std::optional<ReceiveChoice> {
      receiveSuggestions_.push_back(suggested);
      if (receiveAnswers_.empty()) return std::nullopt;
      auto a = receiveAnswers_.front();
      receiveAnswers_.pop_front();
      return a;
    };
    options.followDialog = [this]() -> std::optional<QString> { return followAnswer_; };
    options.receiveRetryInterval = std::chrono::milliseconds(50);
    options.receiveSettingsFile = dir_.filePath("qb2view.ini");
    options.launcher = [this](const QString& program, const QStringList& args) {
      launched_.push_back(QStringList{program} + args);
      return true;
    };
    window_ = std::make_unique<Form1>(options);
  }
  virtual ~WindowFixture() = default;
  WindowFixture(const WindowFixture&) = delete;
  WindowFixture& operator=(const WindowFixture&) = delete;

  QString Write(const QString& name, const Bytes& bytes) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return path;
  }
  // Runs the Open command, the dialog answering `chosen` (nullopt: cancel),
  // and waits until its files have loaded.
  void Open(std::optional<QStringList> chosen) {
    answers_.push_back(std::move(chosen));
    Loaded([this] { window_->MenuFileOpen_Click(); });
  }
  // Opens `paths` as dropped files or the command line do, and waits.
  void OpenFiles(const QStringList& paths) {
    Loaded([&] { window_->OpenFiles(paths); });
  }
  template <class Start>
  void Loaded(const Start& start) {
    WaitForOpen(*window_, start);
  }

  // Runs "Receive from TNC...", the dialog answering `choice` (nullopt: cancel).
  void Receive(std::optional<ReceiveChoice> choice) {
    receiveAnswers_.push_back(std::move(choice));
    window_->MenuFileReceive_Click();
  }

  Form1& W() { return *window_; }

  // The window's controls, found by their names as the user-facing code sets them.
  template <typename T>
  T* Find(const QString& name) {
    T* found = window_->findChild<T*>(name);
    if (found == nullptr) {
      ADD_FAILURE() << "no control named " << name.toStdString();
      std::abort();
    }
    return found;
  }
  QRadioButton* Option(int ch) { return Find<QRadioButton>(QStringLiteral("Option1_%1").arg(ch)); }
  QLineEdit* Value(int ch) { return Find<QLineEdit>(QStringLiteral("Text1_%1").arg(ch)); }
  QLabel* Unit(int ch) { return Find<QLabel>(QStringLiteral("Label2_%1").arg(ch)); }
  QColor Background(int ch) { return Value(ch)->palette().color(QPalette::Base); }
  QLineEdit* Text2() { return Find<QLineEdit>(QStringLiteral("Text2")); }
  QLineEdit* Text4() { return Find<QLineEdit>(QStringLiteral("Text4")); }
  QLabel* Label1() { return Find<QLabel>(QStringLiteral("Label1")); }
  QLabel* Label3() { return Find<QLabel>(QStringLiteral("Label3")); }
  QLabel* Label5() { return Find<QLabel>(QStringLiteral("Label5")); }
  // The reception's field in the status bar: its whole line (the field may shorten names).
  QString Reception() {
    const auto* field = window_->findChild<QLabel*>(QStringLiteral("ReceptionStatus"));
    return field == nullptr ? QString() : field->toolTip();
  }
  QGroupBox* Frame1() { return Find<QGroupBox>(QStringLiteral("Frame1")); }
  QCheckBox* Check1() { return Find<QCheckBox>(QStringLiteral("Check1")); }
  QPushButton* Command1() { return Find<QPushButton>(QStringLiteral("Command1")); }
  QScrollBar* HScroll1() { return Find<QScrollBar>(QStringLiteral("HScroll1")); }
  ChannelChart* Chart() { return Find<ChannelChart>(QStringLiteral("MSChart1")); }
  QWidget* ClientArea() { return Find<QWidget>(QStringLiteral("ClientArea")); }
  QAction* Action(const char* name) { return Find<QAction>(QLatin1String(name)); }
  QTemporaryDir dir_;
  std::deque<std::optional<QStringList>> answers_;
  std::deque<QString> saveAnswers_;  // the Save Chart As dialog's answers; empty: cancel
  QStringList saveProposals_;         // the names it proposed
  std::deque<std::optional<ReceiveChoice>> receiveAnswers_;
  std::vector<ReceiveChoice> receiveSuggestions_;  // what the Receive dialog was offered
  std::vector<QStringList> launched_;
  std::optional<QString> followAnswer_;  // the Follow Station Folder dialog's answer; nullopt: cancel

 protected:
  std::unique_ptr<Form1> window_;
};

}  // namespace qb2::test
