#include "window/receive_command.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "decoding/kiss_reader.h"
#include "station/recording.h"

namespace qb2 {
namespace {

constexpr int kPollIntervalMs = 20;
constexpr int kDefaultPort = 8001;  // Direwolf's KISSPORT

std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromLocal(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }

}  // namespace

std::optional<ReceiveChoice> AskReceiveChoice(QWidget* parent, const ReceiveChoice& suggested) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Receive from TNC"));
  auto* host = new QLineEdit(suggested.host, &dialog);
  host->setObjectName(QStringLiteral("Host"));
  auto* port = new QSpinBox(&dialog);
  port->setObjectName(QStringLiteral("Port"));
  port->setRange(1, 65535);
  port->setValue(suggested.port);
  auto* recording = new QLineEdit(suggested.recordingPath, &dialog);
  recording->setObjectName(QStringLiteral("Recording"));
  recording->setMinimumWidth(320);
  auto* browse = new QPushButton(QStringLiteral("Browse..."), &dialog);
  QObject::connect(browse, &QPushButton::clicked, &dialog, [&dialog, recording] {
    // The recording is appended to, so choosing an existing file is no overwrite.
    const QString path = QFileDialog::getSaveFileName(&dialog, QStringLiteral("Recording"), recording->text(),
                                                      QStringLiteral("Log Files (*.kss);;All Files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty()) recording->setText(path);
  });
  auto* recordingRow = new QHBoxLayout;
  recordingRow->addWidget(recording);
  recordingRow->addWidget(browse);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("TNC host:"), host);
  form->addRow(QStringLiteral("KISS TCP port:"), port);
  form->addRow(QStringLiteral("Record to (appended):"), recordingRow);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted || host->text().trimmed().isEmpty() || recording->text().isEmpty()) {
    return std::nullopt;
  }
  return ReceiveChoice{host->text().trimmed(), port->value(), recording->text()};
}

ReceiveCommand::ReceiveCommand(ReceiveTarget& target, ReceiveDialog dialog, std::chrono::milliseconds retryInterval)
    : target_(target), dialog_(std::move(dialog)), retryInterval_(retryInterval) {
  poll_.setInterval(kPollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &ReceiveCommand::PollNow);
}

ReceiveCommand::~ReceiveCommand() = default;

void ReceiveCommand::Run() {
  ReceiveChoice suggested = lastChoice_.value_or(ReceiveChoice{
      QStringLiteral("localhost"), kDefaultPort,
      QDir::current().filePath(QString::fromStdString(DefaultRecordingName(std::chrono::system_clock::now())))});
  const std::optional<ReceiveChoice> choice = dialog_ ? dialog_(suggested) : std::nullopt;
  if (!choice) return;
  lastChoice_ = *choice;
  Stop();
  Start(*choice);
}

void ReceiveCommand::Start(const ReceiveChoice& choice) {
  DecodingState& state = target_.Decoding();
  StartOpen(state);
  reader_ = std::make_unique<KissReader>(state, static_cast<LoadView&>(*this), DecodeTiming::AtOnce);
  target_.SetLastFile(choice.recordingPath);
  target_.ReceptionStarted();

  ReceptionSettings settings;
  settings.tnc = {choice.host.trimmed().toStdString(), static_cast<std::uint16_t>(choice.port)};
  settings.recordingPath = Local(choice.recordingPath);
  settings.timing.retryInterval = retryInterval_;
  reception_ = std::make_unique<Reception>(settings, static_cast<ReceptionSink&>(*this));
  if (!reception_->Start()) {
    Ended();
    return;
  }
  target_.ReceivingChanged(true);
  poll_.start();
  ShowStatus();
}

void ReceiveCommand::Stop() {
  if (!reception_) return;
  poll_.stop();
  reception_->Stop();
  Ended();
}

void ReceiveCommand::Ended() {
  poll_.stop();
  if (reader_) reader_->Finish();
  ShowStatus();
  target_.ReceivingChanged(false);
}

void ReceiveCommand::PollNow() {
  if (!reception_) return;
  const std::int64_t addedBefore = reader_->Result().recordsAdded;
  const std::int64_t leftBefore = reader_->Result().recordsLeft;
  changed_ = false;
  reception_->Poll(0);
  const std::int64_t added = reader_->Result().recordsAdded - addedBefore;
  if (added > 0) target_.RecordsArrived(static_cast<int>(reader_->Result().recordsLeft - leftBefore));
  if (!reception_->Active()) {
    Ended();
  } else if (added > 0 || changed_) {
    ShowStatus();
  }
}

void ReceiveCommand::ShowStatus() {
  if (!reception_) return;
  const LoadResult& result = reader_->Result();
  target_.SetStatus(FromLocal(ReceptionStatusText(*reception_, target_.Decoding().recordCount, result.recordsLeft)));
}

void ReceiveCommand::Recorded(std::span<const std::uint8_t> bytes) { reader_->Feed(bytes); }

void ReceiveCommand::ReceptionChanged() { changed_ = true; }

}  // namespace qb2
