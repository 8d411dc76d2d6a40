// Helpers for the window tests: log files in a temporary folder and a Form1
// whose Open dialog answers from a queue.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <optional>

#include "kiss_log_builder.h"
#include "window/main_window.h"

namespace qb2::test {

// A log of `blocks` blocks of QB-2B, stamped "<date> 12:00:NN UTC"; payload
// byte 11 (CPU reset count, channel 12) counts from `firstReset`.
inline Bytes TelemetryLog(int blocks, int firstReset = 0, const std::string& date = "2015-11-19") {
  KissLogBuilder b;
  for (int i = 0; i < blocks; ++i) {
    if (i % 10 == 0) b.meta(date + " 12:00:" + (i / 10 < 10 ? "0" : "") + std::to_string(i / 10 % 60) + " UTC;1");
    Payload p = ValidPayload();
    p[11] = static_cast<std::uint8_t>((firstReset + i) % 256);
    p[37] = 0x27;
    b.sat("ZQ7KC", Block(p));
  }
  return b.bytes();
}

class WindowFixture {
 public:
  // `settings`: the text of a conf.ini to put beside the program, if any.
  explicit WindowFixture(const char* settings = nullptr) {
    if (settings != nullptr) {
      QFile conf(dir_.filePath("conf.ini"));
      conf.open(QIODevice::WriteOnly);
      conf.write(settings);
    }
    Form1Options options;
    options.programFolder = dir_.path();
    options.openDialog = [this]() -> std::optional<QStringList> {
      if (answers_.empty()) return std::nullopt;
      auto a = answers_.front();
      answers_.pop_front();
      return a;
    };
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
  // Runs the Open command, the dialog answering `chosen` (nullopt: cancel).
  void Open(std::optional<QStringList> chosen) {
    answers_.push_back(std::move(chosen));
    window_->MenuFileOpen_Click();
  }

  Form1& W() { return *window_; }
  QTemporaryDir dir_;
  std::deque<std::optional<QStringList>> answers_;
  std::vector<QStringList> launched_;

 protected:
  std::unique_ptr<Form1> window_;
};

}  // namespace qb2::test
