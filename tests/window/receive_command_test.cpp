#include "window/receive_command.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QSpinBox>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

#include "station/frame_sharing.h"
#include "station/stand_in_tnc.h"
#include "station/recording.h"
#include "station/stand_in_server.h"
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
  // What the Receive dialog of a new window with `options` suggests (the
  // dialog then cancelled); empty when no dialog was shown.
  static std::optional<ReceiveChoice> Suggested(Form1Options options) {
    std::optional<ReceiveChoice> offered;
    int shown = 0;
    options.receiveDialog = [&](const ReceiveChoice& suggested) -> std::optional<ReceiveChoice> {
      offered = suggested;
      ++shown;
      return std::nullopt;
    };
    Form1 form(options);
    form.MenuFileReceive_Click();
    return shown == 1 ? offered : std::nullopt;
  }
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

// Opening a large recording to append to it reads only its last bytes: a
// timer firing every 10 ms never waits more than 100 ms meanwhile.
TEST_F(ReceiveWindowTest, LargeRecordingOpensWithoutFreezingTheWindow) {
  const QString big = dir_.filePath("big.kss");
  {
    const int fd = ::open(QFile::encodeName(big).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const test::Bytes last = TelemetryLog(1);
    constexpr off_t kSize = 256LL * 1024 * 1024;
    // Sparse: made at once, read back as zeros, ending in a whole frame.
    ASSERT_EQ(::pwrite(fd, last.data(), last.size(), kSize - static_cast<off_t>(last.size())),
              static_cast<ssize_t>(last.size()));
    ::close(fd);
  }
  StandInTnc tnc({{TelemetryLog(5), TncSession::End::Hold, 0ms, 0}});
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  qint64 longestGap = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longestGap = std::max(longestGap, clock.elapsed() - last);
    last = clock.elapsed();
  });
  tick.start();
  ASSERT_TRUE(WaitFor([&] { return clock.elapsed() > 50; }));
  Receive(Choice(tnc.Port(), big));
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == "#5 / 5"; })) << Reception().toStdString();
  ASSERT_TRUE(WaitFor([&] { return clock.elapsed() - last < 20 && clock.elapsed() > 200; }));
  EXPECT_LT(longestGap, 100);
  W().MenuFileStopReceiving_Click();
  EXPECT_GT(QFileInfo(big).size(), 256LL * 1024 * 1024);
}

// File > Open while receiving: a cancelled dialog leaves the reception and the
// view as they were.
TEST_F(ReceiveWindowTest, CancelledOpenLeavesTheReceptionRunning) {
  StandInTnc tnc({{TelemetryLog(7), TncSession::End::Hold, 0ms, 0}});
  Receive(Choice(tnc.Port()));
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == "#7 / 7"; }));
  W().WriteCSVFile_Click();
  Open(std::nullopt);
  EXPECT_TRUE(Action("MenuFileStopReceiving")->isEnabled());
  EXPECT_EQ(Text2()->text(), "#7 / 7");
  EXPECT_EQ(Text4()->text(), "all_qb2dig.csv has been written");
  EXPECT_TRUE(Reception().startsWith(QStringLiteral("Receiving from %1: 8 frames, 7 records; ").arg(Address(tnc.Port()))))
      << Reception().toStdString();
  W().MenuFileStopReceiving_Click();
}

// A command's outcome stays on the status line while records keep arriving;
// the reception tells its state in its own field.
TEST_F(ReceiveWindowTest, CommandOutcomeStaysWhileReceiving) {
  StandInTnc tnc({{TelemetryLog(400), TncSession::End::Hold, 4ms, 0}});
  Receive(Choice(tnc.Port()));
  ASSERT_TRUE(WaitFor([&] { return HScroll1()->maximum() >= 20; }));
  W().WriteCSVFile_Click();
  W().WriteTLMFile_Click();
  const QString report = dir_.filePath("rec.tlm") + QStringLiteral(" has been written");
  EXPECT_EQ(Text4()->text(), report);
  const QString before = Reception();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitFor([&] { return clock.elapsed() > 1200; }));
  EXPECT_NE(Reception(), before);  // the reception went on ...
  EXPECT_EQ(Text4()->text(), report);  // ... and the outcome stays
  W().MenuFileStopReceiving_Click();
}

// A long recording path is shortened in its middle; the reason stays whole.
TEST_F(ReceiveWindowTest, LongNamesAreShortenedNeverTheReason) {
  QDir(dir_.path()).mkpath(QStringLiteral("a-rather-long-folder-name-for-the-station/and-another-one-below-it/"
                                          "with-a-third-one-as-well"));
  const QString path = dir_.filePath(QStringLiteral("a-rather-long-folder-name-for-the-station/"
                                                    "and-another-one-below-it/with-a-third-one-as-well/qb2-20261213.kss"));
  const std::uint16_t port = test::RefusingPort();
  Receive(Choice(port, path));
  ASSERT_TRUE(WaitFor([&] { return Reception().contains("refused"); }));
  const QLabel* field = Find<QLabel>(QStringLiteral("ReceptionStatus"));
  const QString shown = field->text();
  EXPECT_EQ(Reception(), QStringLiteral("cannot connect to %1: Connection refused; trying again every 0.05 s; 0 "
                                        "frames, 0 records; recording %2")
                             .arg(Address(port), path));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("cannot connect to %1: Connection refused; trying again every 0.05 s; 0 "
                                              "frames, 0 records; recording ")
                                   .arg(Address(port))))
      << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("213.kss"))) << shown.toStdString();  // the end of the file name
  EXPECT_LE(field->fontMetrics().horizontalAdvance(shown), kClientWidth - 16);
  W().MenuFileStopReceiving_Click();
}

// The satellite label names the satellite of the record shown, not of the
// frame received last.
TEST_F(ReceiveWindowTest, SatelliteLabelFollowsTheRecordShown) {
  StandInTnc tnc({{TelemetryLog(6, 0, "2015-11-19", {2, 3}), TncSession::End::Hold, 0ms, 0}});
  Receive(Choice(tnc.Port()));
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == "#6 / 6"; }));
  EXPECT_EQ(Label3()->text(), "QB-2C (ZQ7KD)");
  HScroll1()->setValue(5);
  EXPECT_EQ(Label3()->text(), "QB-2B (ZQ7KC)");
  W().MenuFileStopReceiving_Click();
  Open(QStringList{Write("empty.kss", test::Bytes{})});
  EXPECT_EQ(Label3()->text(), "");
}

// The dialog's answers are offered again in a later run: address or device,
// port, baud rate, and the recording's folder with today's file.
TEST_F(ReceiveWindowTest, AnswersAreRememberedForTheNextRun) {
  const QString settings = dir_.filePath("qb2view.ini");
  QDir(dir_.path()).mkpath(QStringLiteral("station"));
  ReceiveChoice choice{QStringLiteral("/dev/qb2-no-such-tnc"), 8123, dir_.filePath("station/pass.kss"), 38400};
  Receive(choice);
  EXPECT_TRUE(Reception().startsWith(QStringLiteral("cannot open /dev/qb2-no-such-tnc: No such file or directory; "
                                                    "trying again every 0.05 s")))
      << Reception().toStdString();
  W().MenuFileStopReceiving_Click();

  Form1Options options;
  options.programFolder = dir_.path();
  options.receiveSettingsFile = settings;
  const std::optional<ReceiveChoice> offered = Suggested(options);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->host, "/dev/qb2-no-such-tnc");
  EXPECT_EQ(offered->port, 8123);
  EXPECT_EQ(offered->baud, 38400);
  EXPECT_EQ(offered->recordingPath,
            dir_.filePath("station/" + QString::fromStdString(DefaultRecordingName(std::chrono::system_clock::now()))));
  EXPECT_FALSE(QFile::exists(dir_.filePath("conf.ini")));
}

// The station's remembered answers read alike with LF, CR LF or CR alone.
TEST_F(ReceiveWindowTest, SettingsReadAlikeWithEveryLineEnd) {
  for (const char* end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    const QString settings = dir_.filePath("station.ini");
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const char* line : {"[Receive]", "Tnc=my-tnc", "Port=8123", "Baud=38400", "IdleTimeout=60"}) {
      file.write(line);
      file.write(end);
    }
    file.close();
    Form1Options options;
    options.programFolder = dir_.path();
    options.receiveSettingsFile = settings;
    const std::optional<ReceiveChoice> offered = Suggested(options);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->host, "my-tnc");
    EXPECT_EQ(offered->port, 8123);
    EXPECT_EQ(offered->baud, 38400);
    EXPECT_EQ(offered->idleTimeoutSeconds, 60);
  }
}

// Write CSV never replaces the recording (all it received) or a loaded log.
TEST_F(ReceiveWindowTest, WriteCsvNeverReplacesTheRecording) {
  StandInTnc tnc({{TelemetryLog(3), TncSession::End::Hold, 0ms, 0}});
  Receive(Choice(tnc.Port(), dir_.filePath("all_qb2dig.csv")));
  ASSERT_TRUE(WaitFor([&] { return Text2()->text() == "#3 / 3"; }));
  QFile recording(dir_.filePath("all_qb2dig.csv"));
  ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
  const QByteArray received = recording.readAll();
  W().WriteCSVFile_Click();
  EXPECT_EQ(Text4()->text(), "all_qb2dig.csv: cannot be written: that is a loaded log file");
  W().MenuFileStopReceiving_Click();
  QFile again(dir_.filePath("all_qb2dig.csv"));
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), received);
}

// A recording deleted while receiving is made again at its path, and the
// status line says so.
TEST_F(ReceiveWindowTest, DeletedRecordingIsMadeAgainAndTold) {
  StandInTnc tnc({{TelemetryLog(300), TncSession::End::Hold, 3ms, 0}});
  Receive(Choice(tnc.Port()));
  ASSERT_TRUE(WaitFor([&] { return HScroll1()->maximum() >= 5; }));
  ASSERT_TRUE(QFile::remove(dir_.filePath("rec.kss")));
  ASSERT_TRUE(WaitFor([&] { return QFile::exists(dir_.filePath("rec.kss")); }));
  EXPECT_EQ(Text4()->text(), dir_.filePath("rec.kss") + " no longer named the recording (deleted, moved or replaced); "
                                                        "recording " + dir_.filePath("rec.kss"));
  W().MenuFileStopReceiving_Click();
}

// With an idle timeout, a TNC that stops sending without closing is taken as
// dropped: the status line says why, and the connection is made again.
TEST_F(ReceiveWindowTest, SilentTncIsConnectedToAgainAfterTheIdleTimeout) {
  StandInTnc tnc({{TelemetryLog(3), TncSession::End::Silent, 0ms, 0}, {TelemetryLog(4), TncSession::End::Hold, 0ms, 0}});
  ReceiveChoice choice = Choice(tnc.Port());
  choice.idleTimeoutSeconds = 1;
  Form1Options options;
  options.programFolder = dir_.path();
  options.receiveSettingsFile = dir_.filePath("qb2view.ini");
  options.receiveRetryInterval = 2s;  // long enough to see the reason
  options.receiveDialog = [&](const ReceiveChoice&) -> std::optional<ReceiveChoice> { return choice; };
  Form1 station(options);
  auto status = [&] { return station.findChild<QLabel*>(QStringLiteral("ReceptionStatus"))->toolTip(); };
  station.MenuFileReceive_Click();
  ASSERT_TRUE(WaitFor([&] { return status().startsWith(QStringLiteral("nothing received")); })) << status().toStdString();
  EXPECT_EQ(status(), QStringLiteral("nothing received from %1 for 1 s; trying again every 2 s; 4 frames, 3 records; "
                                     "recording %2")
                          .arg(Address(tnc.Port()), dir_.filePath("rec.kss")));
  ASSERT_TRUE(WaitFor([&] { return status().contains(QStringLiteral("9 frames, 7 records")); })) << status().toStdString();
  EXPECT_EQ(tnc.Accepted(), 2);
  station.MenuFileStopReceiving_Click();

  // Remembered for the next run.
  const std::optional<ReceiveChoice> offered = Suggested(options);
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->idleTimeoutSeconds, 1);
}

// The dialog offers the idle timeout ("never" by default) and answers it.
TEST_F(ReceiveWindowTest, DialogAsksForTheIdleTimeout) {
  struct Case {
    int suggested;
    QString shown;
    int chosen;
  } cases[] = {{0, QStringLiteral("never"), 300}, {120, QStringLiteral("120 s"), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    ReceiveChoice suggested = Choice(8001);
    suggested.idleTimeoutSeconds = c.suggested;
    QString shown;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      auto* idle = dialog->findChild<QSpinBox*>(QStringLiteral("IdleTimeout"));
      ASSERT_NE(idle, nullptr);
      shown = idle->text();
      idle->setValue(c.chosen);
      static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<ReceiveChoice> answer = AskReceiveChoice(nullptr, suggested);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(answer->idleTimeoutSeconds, c.chosen);
    EXPECT_EQ(answer->recordingPath, suggested.recordingPath);
  }
}

// A recording another program records to is refused, on the status line.
TEST_F(ReceiveWindowTest, RecordingOfAnotherProgramIsRefused) {
  Recording other;
  ASSERT_TRUE(other.Open(dir_.filePath("rec.kss").toStdString()).ok);
  Receive(Choice(test::RefusingPort()));
  EXPECT_EQ(Reception(), QStringLiteral("Reception stopped: %1: cannot be recorded to: another program is recording "
                                        "to it; 0 frames, 0 records")
                             .arg(dir_.filePath("rec.kss")));
  EXPECT_FALSE(Action("MenuFileStopReceiving")->isEnabled());
}

}  // namespace
}  // namespace qb2

namespace qb2 {
namespace {

// Receive with "Share frames with the network": the frames go to the stand-in
// server, and the reception field counts them.
TEST_F(ReceiveWindowTest, SharedFramesAreCountedInTheReceptionField) {
  test::StandInServer server([](int n, const test::HttpRequest&) {
    return n == 0 ? test::HttpReply{test::HttpReply::Kind::Answer, 503, "", "busy"} : test::HttpReply{};
  });
  StandInTnc tnc({{TelemetryLog(30), TncSession::End::Hold, 0ms, 700}});
  ReceiveChoice choice = Choice(tnc.Port());
  choice.share = true;
  choice.shareUrl = QString::fromStdString(server.Url());
  // Without a station file nothing is received, and the status line says why.
  Receive(choice);
  EXPECT_FALSE(Action("MenuFileStopReceiving")->isEnabled());
  EXPECT_TRUE(Text4()->text().startsWith(QStringLiteral("Frames cannot be shared: %1 cannot be read: ")
                                              .arg(dir_.filePath("station.ini"))))
      << Text4()->text().toStdString();
  EXPECT_TRUE(Text4()->text().endsWith(QStringLiteral("; nothing is received")));

  QFile ini(dir_.filePath("station.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Station]\nCallsign=N0CALL\nLatitude=48.1375\nLongitude=-11.5755\n[NORAD]\nQB-2B=99902\n");
  ini.close();
  Receive(choice);
  EXPECT_TRUE(Action("MenuFileStopReceiving")->isEnabled());
  const QString shared = QStringLiteral("; 30 frames shared with 127.0.0.1, 0 waiting, 0 refused");
  ASSERT_TRUE(WaitFor([&] { return Reception().endsWith(shared); })) << Reception().toStdString();
  EXPECT_EQ(Reception(), QStringLiteral("Receiving from %1: 33 frames, 30 records; recording %2")
                                 .arg(Address(tnc.Port()), dir_.filePath("rec.kss")) +
                             shared);
  EXPECT_EQ(server.Accepted().size(), 30u);
  // The outage of the first answer was told, and its end.
  EXPECT_EQ(Text4()->text(), QStringLiteral("sharing with 127.0.0.1 again after 2 attempts"));
  // The choice is offered again next time.
  Receive(std::nullopt);
  EXPECT_TRUE(receiveSuggestions_.back().share);
  EXPECT_EQ(receiveSuggestions_.back().shareUrl.toStdString(), server.Url());
  W().MenuFileStopReceiving_Click();
}

// What the recording holds and the spool does not know (here the spool was
// lost) is shared when Receive with sharing starts, once: a start after that
// finds nothing new.
TEST_F(ReceiveWindowTest, ReceiveWithSharingFirstSharesWhatTheRecordingHoldsAndTheSpoolMisses) {
  test::StandInServer server([](int, const test::HttpRequest&) { return test::HttpReply{}; });
  QFile ini(dir_.filePath("station.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Station]\nCallsign=N0CALL\nLatitude=48.1375\nLongitude=-11.5755\n[NORAD]\nQB-2B=99902\n");
  ini.close();
  StandInTnc tnc({{TelemetryLog(30), TncSession::End::Hold, 0ms, 700}});
  ReceiveChoice choice = Choice(tnc.Port());
  choice.share = true;
  choice.shareUrl = QString::fromStdString(server.Url());
  Receive(choice);
  ASSERT_TRUE(WaitFor([&] { return server.Accepted().size() == 30; }));
  W().MenuFileStopReceiving_Click();
  ASSERT_TRUE(QFile::remove(dir_.filePath(QString::fromStdString(SpoolFileName(server.Url())))));

  StandInTnc quiet({{{}, TncSession::End::Hold, 0ms, 700}});
  choice.port = quiet.Port();
  Receive(choice);
  const QString told = QStringLiteral("30 frames recorded in %1 and not queued before are queued now")
                           .arg(dir_.filePath("rec.kss"));
  EXPECT_TRUE(WaitFor([&] { return Text4()->text() == told; })) << Text4()->text().toStdString();
  ASSERT_TRUE(WaitFor([&] { return server.Accepted().size() == 60; }));
  W().MenuFileStopReceiving_Click();
  auto frames = [&](std::size_t from) {
    const std::vector<std::string> bodies = server.Accepted();
    std::vector<std::string> f;
    for (std::size_t i = from; i < from + 30; ++i) f.push_back(bodies[i].substr(bodies[i].find("&frame=")));
    return f;
  };
  EXPECT_EQ(frames(30), frames(0));

  StandInTnc quietAgain({{{}, TncSession::End::Hold, 0ms, 700}});
  choice.port = quietAgain.Port();
  Receive(choice);
  ASSERT_TRUE(WaitFor([&] { return Reception().endsWith(QStringLiteral("; 0 frames shared with 127.0.0.1, 0 waiting, 0 refused")); }))
      << Reception().toStdString();
  W().MenuFileStopReceiving_Click();
  EXPECT_EQ(server.Accepted().size(), 60u);
}

}  // namespace
}  // namespace qb2
