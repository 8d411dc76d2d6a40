#include "window/follow_command.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <map>

#include "station/recording.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

using test::Bytes;
using test::TelemetryLog;

template <typename Done>
bool WaitFor(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

class FollowWindowTest : public testing::Test, public test::WindowFixture {
 protected:
  void SetUp() override {
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // the CSV export writes into the current folder, not the station's
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("station")));
    station_ = dir_.filePath(QStringLiteral("station"));
  }
  void TearDown() override { QDir::setCurrent(previousFolder_); }
  void Append(const QString& name, const Bytes& bytes, std::size_t from, std::size_t to) {
    QFile f(station_ + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<qsizetype>(to - from));
  }
  QByteArray Csv() {
    W().WriteCSVFile_Click();
    QFile f(dir_.filePath("all_qb2dig.csv"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  std::map<QString, QByteArray> StationFiles() {
    std::map<QString, QByteArray> files;
    for (const QString& name : QDir(station_).entryList(QDir::Files | QDir::Hidden)) {
      QFile f(station_ + QLatin1Char('/') + name);
      f.open(QIODevice::ReadOnly);
      files[name] = f.readAll();
    }
    return files;
  }

  QString previousFolder_;
  QString station_;
};

// The window follows a station's folder from yesterday's and today's files
// on, reads frames as the station appends them (half a frame once it is
// whole), ends with what an Open of the files shows, and writes nothing there.
TEST_F(FollowWindowTest, FollowsTheStationsFilesAsTheyGrow) {
  const auto now = std::chrono::system_clock::now();
  const QString yesterday = QString::fromStdString(DefaultRecordingName(now - std::chrono::hours(24)));
  const QString today = QString::fromStdString(DefaultRecordingName(now));
  const Bytes old = TelemetryLog(30, 0, "2026-12-12");
  const Bytes fresh = TelemetryLog(50, 100, "2026-12-13");
  Append(yesterday, old, 0, old.size());
  Append(today, fresh, 0, 200);  // part of a frame at the end

  QAction* stop = Action("MenuFileStopReceiving");
  followAnswer_ = station_;
  Action("MenuFileFollow")->trigger();
  EXPECT_TRUE(stop->isEnabled());
  const QString folder = QDir::cleanPath(station_);
  // Yesterday's 30 records and the 2 whole ones of today's first 200 bytes.
  EXPECT_EQ(Reception(), QStringLiteral("Following %1: 36 frames, 32 records").arg(folder));
  EXPECT_EQ(Text2()->text(), QStringLiteral("#32 / 32"));

  // The station appends in pieces; the newest record is shown as it comes.
  for (std::size_t at = 200; at < fresh.size(); at += 97) {
    Append(today, fresh, at, std::min(fresh.size(), at + 97));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == QStringLiteral("#80 / 80"); })) << Text2()->text().toStdString();
  EXPECT_EQ(Reception(), QStringLiteral("Following %1: 88 frames, 80 records").arg(folder));
  const QByteArray followed = Csv();

  // A cancelled Receive dialog leaves the following as it is.
  Receive(std::nullopt);
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(Reception(), QStringLiteral("Following %1: 88 frames, 80 records").arg(folder));

  const auto files = StationFiles();
  stop->trigger();
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(Reception(), QStringLiteral("Stopped following %1: 88 frames, 80 records").arg(folder));
  Open(QStringList{station_ + QLatin1Char('/') + yesterday, station_ + QLatin1Char('/') + today});
  EXPECT_EQ(Csv(), followed);
  // Only the two recordings are there, as the station wrote them.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.at(today), QByteArray(reinterpret_cast<const char*>(fresh.data()), static_cast<qsizetype>(fresh.size())));
  EXPECT_EQ(files, StationFiles());

  // A cancelled dialog follows nothing.
  followAnswer_.reset();
  Action("MenuFileFollow")->trigger();
  EXPECT_FALSE(stop->isEnabled());
}

}  // namespace
}  // namespace qb2
