#include "window/receive_command.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include "station/stand_in_tnc.h"
#include "station/recording.h"
#include "window_fixtures.h"

namespace qb2 {
namespace {

using test::StandInTnc;
using test::TelemetryLog;
using test::TncSession;
using namespace std::chrono_literals;

// Runs the event loop until `done` holds or 20 s have passed.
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

class ReceiveWindowTest : public testing::Test, public test::WindowFixture {
 protected:
  void SetUp() override {
    previousFolder_ = QDir::currentPath();
    QDir::setCurrent(dir_.path());  // the CSV export writes into the current folder
  }
  void TearDown() override { QDir::setCurrent(previousFolder_); }
  ReceiveChoice Choice(std::uint16_t port, const QString& recording = QString()) {
    return {QStringLiteral("127.0.0.1"), port, recording.isEmpty() ? dir_.filePath("rec.kss") : recording};
  }
  QString Address(std::uint16_t port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }
  QByteArray Csv() {
    W().WriteCSVFile_Click();
    QFile f(dir_.filePath("all_qb2dig.csv"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }

  QString previousFolder_;
};

TEST_F(ReceiveWindowTest, FollowsThePassAndRecordsWhatOpenReadsBack) {
  test::Bytes log = test::ReadFileBytes(QB2_SAMPLE_PASS);
  const test::Bytes more = TelemetryLog(100, 0, "2026-12-11");
  log.insert(log.end(), more.begin(), more.end());
  const auto frames = test::WellFormedFrames(log);
  std::size_t cut = 0;
  for (std::size_t i = 0; i < 500; ++i) cut += frames[i].size();
  const test::Bytes first(log.begin(), log.begin() + static_cast<long>(cut + 7));  // 7 bytes into frame 500
  const test::Bytes second(log.begin() + static_cast<long>(cut + frames[500].size()), log.end());
  // The TNC closes the connection in the middle of a frame; the window connects again.
  StandInTnc tnc({{first, TncSession::End::Close, 0ms, 1500}, {second, TncSession::End::Hold, 0ms, 1500}}, 3);

  QAction* stop = Action("MenuFileStopReceiving");
  EXPECT_FALSE(stop->isEnabled());
  Receive(Choice(tnc.Port()));
  ASSERT_EQ(receiveSuggestions_.size(), 1u);
  EXPECT_EQ(receiveSuggestions_[0].host, "localhost");
  EXPECT_EQ(receiveSuggestions_[0].port, 8001);
  EXPECT_EQ(receiveSuggestions_[0].recordingPath,
            QDir::current().filePath(
                QString::fromStdString(DefaultRecordingName(std::chrono::system_clock::now()))));
  EXPECT_TRUE(stop->isEnabled());

  const QString frameCount = QStringLiteral(": %1 frames, ").arg(frames.size() - 1);
  ASSERT_TRUE(WaitFor([&] { return Reception().contains(frameCount); }))
      << Reception().toStdString();
  const int records = HScroll1()->maximum();
  EXPECT_GT(records, 500);
  EXPECT_EQ(Reception(), QStringLiteral("Receiving from %1: %2 frames, %3 records; recording %4")
                                 .arg(Address(tnc.Port()))
                                 .arg(frames.size() - 1)
                                 .arg(records)
                                 .arg(dir_.filePath("rec.kss")));
  // The grid shows the newest record.
  EXPECT_EQ(HScroll1()->value(), records);
  EXPECT_EQ(Text2()->text(), QStringLiteral("#%1 / %1").arg(records));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC$"))
                  .match(Label1()->text())
                  .hasMatch())
      << Label1()->text().toStdString();
  EXPECT_EQ(Label3()->text(), "QB-2B (ZQ7KC)");

  W().MenuFileStopReceiving_Click();
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(Reception().startsWith(QStringLiteral("Reception from %1 ended: ").arg(Address(tnc.Port()))))
      << Reception().toStdString();

  // What was shown is what the recording holds.
  const QByteArray live = Csv();
  Open(QStringList{dir_.filePath("rec.kss")});
  EXPECT_EQ(HScroll1()->maximum(), records);
  EXPECT_EQ(Csv(), live);
}

TEST_F(ReceiveWindowTest, SliderMovedOffTheLastRecordKeepsItsRecordWhileTheTableIsFull) {
  StandInTnc tnc({{TelemetryLog(1990), TncSession::End::Close, 0ms, 8192},
                  {TelemetryLog(100, 1990), TncSession::End::Hold, 0ms, 8192}});
  Receive(Choice(tnc.Port()));
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == "#1990 / 1990"; })) << Text2()->text().toStdString();
  HScroll1()->setValue(1500);  // the user looks at record 1500 (reset count 1499 % 256 = 219)
  EXPECT_EQ(Value(12)->text(), "219");
  ASSERT_TRUE(WaitFor([&] { return Reception().contains("90 older records left"); })) << Reception().toStdString();
  EXPECT_EQ(Text2()->text(), "#1410 / 2000");
  EXPECT_EQ(HScroll1()->value(), 1410);
  EXPECT_EQ(Value(12)->text(), "219");
  EXPECT_TRUE(Reception().startsWith(QStringLiteral("Receiving from %1: 2299 frames, 2000 records (90 older "
                                                    "records left the table of 2000); recording ")
                                         .arg(Address(tnc.Port()))))
      << Reception().toStdString();
  // Back on the last record, the grid follows again.
  HScroll1()->setValue(2000);
  W().MenuFileStopReceiving_Click();
}

TEST_F(ReceiveWindowTest, RefusalsAndFailuresShowOnTheStatusLineOnly) {
  Receive(std::nullopt);  // cancelled: nothing starts
  EXPECT_FALSE(Action("MenuFileStopReceiving")->isEnabled());
  EXPECT_EQ(Reception(), "");

  const std::uint16_t port = test::RefusingPort();
  Receive(Choice(port));
  ASSERT_TRUE(WaitFor([&] { return Reception().contains("refused"); }));
  EXPECT_EQ(Reception(), QStringLiteral("cannot connect to %1: Connection refused; trying again every 0.05 s; 0 "
                                            "frames, 0 records; recording %2")
                                 .arg(Address(port), dir_.filePath("rec.kss")));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Action("MenuFileStopReceiving")->isEnabled());

  // The last answers are offered again.
  Receive(Choice(port, dir_.path()));
  ASSERT_EQ(receiveSuggestions_.size(), 3u);
  EXPECT_EQ(receiveSuggestions_[2].port, port);
  EXPECT_EQ(receiveSuggestions_[2].recordingPath, dir_.filePath("rec.kss"));
  EXPECT_EQ(Reception(),
            QStringLiteral("Reception stopped: %1: cannot be opened: it is a folder; 0 frames, 0 records").arg(dir_.path()));
  EXPECT_FALSE(Action("MenuFileStopReceiving")->isEnabled());

  // Open while receiving stops the reception once files are chosen, and says so.
  Receive(Choice(port));
  EXPECT_TRUE(Action("MenuFileStopReceiving")->isEnabled());
  Open(QStringList{Write("a.kss", TelemetryLog(3))});
  EXPECT_FALSE(Action("MenuFileStopReceiving")->isEnabled());
  EXPECT_EQ(Text2()->text(), "#3 / 3");
  QCoreApplication::processEvents();
  EXPECT_EQ(Text4()->text(), dir_.filePath("a.kss") + QStringLiteral("; reception from %1 stopped").arg(Address(port)));
}

}  // namespace
}  // namespace qb2
