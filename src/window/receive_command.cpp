/*
 * Drives one live reception at a time from the Qt event loop. Run shows the dialog with a
 * suggestion built from this run's answers or the settings file's, stores the answer, stops any
 * running reception and calls Start. Start sets up frame sharing first and then the LiveReception.
 * WaitForLink arms a socket notifier and a single-shot timer from what the link waits for, and
 * either one calls ServiceNow, which advances the reception one step and arms them again. The
 * LiveView callbacks only set flags or forward to the target.
 */
#include "window/receive_command.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSocketNotifier>
#include <QSpinBox>
#include <algorithm>

#include "version.h"
#include "station/recording.h"
#include "window/local_text.h"
#include "window/remembered_answers.h"
#include "station/station_settings.h"

namespace qb2 {
namespace {

constexpr int kDefaultPort = 8001;  // Direwolf's KISSPORT

}  // namespace

ReceiveCommand::ReceiveCommand(ReceiveTarget& target, ReceiveDialog dialog, std::chrono::milliseconds retryInterval,
                               QString settingsFile)
    : target_(target), dialog_(std::move(dialog)), retryInterval_(retryInterval), settingsFile_(std::move(settingsFile)) {
  // The deadline timer fires once per arming, and WaitForLink arms it again after each step.
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &ReceiveCommand::ServiceNow);
  sharingTimer_.setInterval(500);
  connect(&sharingTimer_, &QTimer::timeout, this, &ReceiveCommand::ShowSharing);
}

ReceiveCommand::~ReceiveCommand() = default;

// This run's last answers; else the last run's, with today's recording in its
// folder (one file a day); else the defaults.
ReceiveChoice ReceiveCommand::Suggestion() const {
  // Answers given earlier in this run win over whatever the settings file holds.
  if (lastChoice_) return *lastChoice_;
  const auto settings = RememberedAnswers(settingsFile_);
  const QString today = QString::fromStdString(DefaultRecordingName(std::chrono::system_clock::now()));
  const QString folder = settings->value(QStringLiteral("Receive/RecordingFolder"), QDir::currentPath()).toString();
  ReceiveChoice suggested;
  suggested.host = settings->value(QStringLiteral("Receive/Tnc"), QStringLiteral("localhost")).toString();
  suggested.port = settings->value(QStringLiteral("Receive/Port"), kDefaultPort).toInt();
  suggested.baud = settings->value(QStringLiteral("Receive/Baud"), kDefaultBaudRate).toInt();
  // Stored values out of range fall back to defaults: a stored port of 0 or 70000 becomes
  // kDefaultPort, and an idle timeout below 0 or above kMaxIdleSeconds becomes 0.
  if (suggested.port < 1 || suggested.port > 65535) suggested.port = kDefaultPort;
  if (!IsBaudRate(suggested.baud)) suggested.baud = kDefaultBaudRate;
  suggested.idleTimeoutSeconds = settings->value(QStringLiteral("Receive/IdleTimeout"), 0).toInt();
  if (suggested.idleTimeoutSeconds < 0 || suggested.idleTimeoutSeconds > kMaxIdleSeconds) {
    suggested.idleTimeoutSeconds = 0;
  }
  // Only the folder comes from the settings. The file name is today's, so each day starts a fresh
  // recording.
  suggested.recordingPath = QDir(folder).filePath(today);
  suggested.share = settings->value(QStringLiteral("Receive/Share"), false).toBool();
  suggested.shareUrl = settings->value(QStringLiteral("Receive/ShareUrl"), QString()).toString();
  return suggested;
}

void ReceiveCommand::Remember(const ReceiveChoice& choice) const {
  const auto settings = RememberedAnswers(settingsFile_);
  settings->setValue(QStringLiteral("Receive/Tnc"), choice.host);
  settings->setValue(QStringLiteral("Receive/Port"), choice.port);
  settings->setValue(QStringLiteral("Receive/Baud"), choice.baud);
  settings->setValue(QStringLiteral("Receive/IdleTimeout"), choice.idleTimeoutSeconds);
  // The folder is stored rather than the file, which lets Suggestion pair it with the day's name.
  settings->setValue(QStringLiteral("Receive/RecordingFolder"), QFileInfo(choice.recordingPath).absolutePath());
  settings->setValue(QStringLiteral("Receive/Share"), choice.share);
  settings->setValue(QStringLiteral("Receive/ShareUrl"), choice.shareUrl);
}

// The servers' spools stand beside the recording. False (and told on the
// status line) when the station file lacks what is needed or a spool cannot
// be opened: then nothing is received either, as the user asked to share.
bool ReceiveCommand::StartSharing(const ReceiveChoice& choice, const std::string& folder) {
  // Any earlier sharing is stopped and dropped first, even when this reception does not share.
  sharingTimer_.stop();
  sharing_.reset();  // the last reception's, still sending: its spool is needed now
  if (!choice.share) return true;
  const auto refuse = [this](const QString& why) {
    target_.SetStatus(QStringLiteral("Frames cannot be shared: %1; nothing is received").arg(why));
    return false;
  };
  const QString url = choice.shareUrl.trimmed();
  if (!url.startsWith(QStringLiteral("http://")) && !url.startsWith(QStringLiteral("https://"))) {
    return refuse(QStringLiteral("the server URL must start with http:// or https://"));
  }
  ShareSettings settings;
  settings.urls = {url.toStdString()};
  settings.folder = folder;
  settings.version = std::string("qb2view ") + kVersion;
  settings.timing = shareTiming_;
  // What the recording holds and the spool does not know goes first.
  settings.catchUp = {LocalPath(choice.recordingPath)};
  // station.ini is looked for in the folder of the settings file, so a different settingsFile
  // moves it too.
  const QString iniFolder = QFileInfo(RememberedAnswers(settingsFile_)->fileName()).absolutePath();
  Result<StationSettings> station = LoadStationSettings(LocalPath(QDir(iniFolder).filePath(QStringLiteral("station.ini"))));
  if (!station) return refuse(OutcomeWords(station));
  settings.station = std::move(station.value);
  auto sharing = std::make_unique<FrameSharing>(std::move(settings));
  // Only a sharing that started is kept. On any refusal sharing_ stays empty.
  if (const Outcome started = sharing->Start(); !started) return refuse(OutcomeWords(started));
  sharing_ = std::move(sharing);
  sharingTimer_.start();
  return true;
}

// The senders' news on the status line; their counts in the reception field.
void ReceiveCommand::ShowSharing() {
  if (!sharing_) return;
  const auto messages = sharing_->TakeMessages();
  if (!messages.empty()) target_.SetStatus(FromLocal(messages.back()));
  ShowStatus();
}

void ReceiveCommand::Run() {
  // Cancelling the dialog, or having no dialog at all, leaves the running reception and the stored
  // answers untouched.
  const std::optional<ReceiveChoice> choice = dialog_ ? dialog_(Suggestion()) : std::nullopt;
  if (!choice) return;
  target_.ReceptionStarting();
  lastChoice_ = *choice;
  // The answers are stored before starting, so they are suggested again even when the start fails.
  Remember(*choice);
  Stop();
  Start(*choice);
}

void ReceiveCommand::Start(const ReceiveChoice& choice) {
  ReceptionSettings settings;
  const QString tnc = choice.host.trimmed();
  if (IsDevicePath(tnc)) {
    settings.tnc.device = LocalPath(tnc);
    settings.tnc.baud = choice.baud;
  } else {
    settings.tnc.host = tnc.toStdString();
    settings.tnc.port = static_cast<std::uint16_t>(choice.port);
  }
  settings.recordingPath = LocalPath(choice.recordingPath);
  settings.timing.retryInterval = retryInterval_;
  settings.timing.idleTimeout = std::chrono::seconds(std::clamp(choice.idleTimeoutSeconds, 0, kMaxIdleSeconds));
  // The old reception was handed the old sharing's pointer, so it is destroyed before StartSharing
  // drops that sharing.
  live_.reset();
  // A refused sharing returns here with no reception: neither the last file nor a new table is
  // announced to the target.
  if (!StartSharing(choice, LocalPath(QFileInfo(choice.recordingPath).absolutePath()))) return;
  target_.SetLastFile(choice.recordingPath);
  live_ = std::make_unique<LiveReception>(target_.Decoding(), settings, static_cast<LiveView&>(*this));
  live_->ShareWith(sharing_.get());
  const bool started = live_->Start().ok;
  // The target hears of the new table whether or not the link started. A failed start then ends at
  // once, reporting its status and turning receiving off.
  target_.ReceptionStarted();
  if (!started) {
    Ended();
    return;
  }
  target_.ReceivingChanged(true);
  WaitForLink();
  ShowStatus();
}

void ReceiveCommand::Stop() {
  if (!live_) return;
  // The watchers go first, so no pending signal calls ServiceNow for a stopped link. live_ is kept
  // so that the final status and Current() still show it.
  notifier_.reset();
  deadline_.stop();
  live_->Stop();
  Ended();
}

void ReceiveCommand::Ended() {
  notifier_.reset();
  deadline_.stop();
  ShowStatus();
  target_.ReceivingChanged(false);
}

// Watches what the link waits for now: its descriptor's readiness, its next
// deadline, or both.
void ReceiveCommand::WaitForLink() {
  const LinkWait wait = live_->Wait();
  // The notifier is kept while the descriptor and direction stay the same, and replaced when
  // either changes. A negative descriptor leaves nothing to watch.
  const QSocketNotifier::Type type = wait.forWriting ? QSocketNotifier::Write : QSocketNotifier::Read;
  if (wait.fd < 0) {
    notifier_.reset();
  } else if (!notifier_ || notifier_->socket() != wait.fd || notifier_->type() != type) {
    notifier_ = std::make_unique<QSocketNotifier>(wait.fd, type);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ReceiveCommand::ServiceNow);
  }
  if (wait.deadline) {
    // The wait is rounded up to whole milliseconds and held between 0 and one hour. A deadline
    // already past fires on the next loop turn, and a longer one wakes ServiceNow after an hour,
    // which arms the timer again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - std::chrono::steady_clock::now());
    deadline_.start(static_cast<int>(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000)));
  } else {
    deadline_.stop();
  }
}

void ReceiveCommand::ServiceNow() {
  if (!live_) return;
  // The flags are cleared before the step, so callbacks made during Service mark only this step.
  changed_ = false;
  arrived_ = false;
  live_->Service();
  if (!live_->Active()) {
    Ended();
    return;
  }
  WaitForLink();
  // A step that brought no records and no phase change leaves the status field as it was.
  if (arrived_ || changed_) ShowStatus();
}

void ReceiveCommand::RecordsArrived(std::int64_t, std::int64_t left) {
  arrived_ = true;
  // `left` is capped at the table's size before it is narrowed to int.
  target_.RecordsArrived(static_cast<int>(std::min<std::int64_t>(left, kRecordTableSize)));
}

void ReceiveCommand::RecordingMoved(const std::string& why) {
  target_.SetStatus(FromLocal(why + "; recording " + live_->Connection().RecordingPath()));
}

void ReceiveCommand::ShowStatus() {
  if (!live_) return;
  const ReceptionSettings& s = live_->Connection().Settings();
  std::string text = live_->StatusText();
  if (sharing_) {
    // Each share server's counts are appended after the reception's own text, separated by
    // semicolons.
    for (std::size_t i = 0; i < sharing_->Servers(); ++i) text += "; " + sharing_->CountsText(i);
  }
  target_.SetReceptionStatus(FromLocal(text), {FromLocal(s.tnc.Text()), FromLocal(live_->Connection().RecordingPath())});
}

}  // namespace qb2
