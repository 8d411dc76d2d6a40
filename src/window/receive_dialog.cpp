/*
 * Builds a modal form from `suggested`, runs it and turns the accepted fields into a
 * ReceiveChoice. Every widget is a child of the dialog held on the stack, so all of them are
 * destroyed when the function returns. Cancel gives nullopt, and so does a host that is blank
 * after trimming or an empty recording path.
 */
#include "window/receive_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

namespace qb2 {

std::optional<ReceiveChoice> AskReceiveChoice(QWidget* parent, const ReceiveChoice& suggested) {
  QDialog dialog(parent);
  dialog.setWindowTitle(QStringLiteral("Receive from TNC"));
  auto* host = new QLineEdit(suggested.host, &dialog);
  host->setObjectName(QStringLiteral("Host"));
  host->setToolTip(QStringLiteral("A host name or address for KISS over TCP, or a serial device such as "
                                  "/dev/ttyUSB0, /dev/rfcomm0 or Direwolf's /tmp/kisstnc"));
  auto* port = new QSpinBox(&dialog);
  port->setObjectName(QStringLiteral("Port"));
  port->setRange(1, 65535);
  port->setValue(suggested.port);
  auto* baud = new QComboBox(&dialog);
  baud->setObjectName(QStringLiteral("Baud"));
  for (const int rate : kBaudRates) baud->addItem(QString::number(rate), rate);
  // A suggested baud rate missing from kBaudRates makes findData return -1, which selects the
  // first rate instead.
  baud->setCurrentIndex(std::max(0, baud->findData(suggested.baud)));
  // A device has no port, a TCP connection no baud rate.
  auto showKind = [port, baud](const QString& text) {
    port->setEnabled(!IsDevicePath(text.trimmed()));
    baud->setEnabled(IsDevicePath(text.trimmed()));
  };
  showKind(suggested.host);
  QObject::connect(host, &QLineEdit::textChanged, &dialog, showKind);
  auto* idle = new QSpinBox(&dialog);
  idle->setObjectName(QStringLiteral("IdleTimeout"));
  idle->setRange(0, kMaxIdleSeconds);
  idle->setSuffix(QStringLiteral(" s"));
  // The spin box's minimum, 0, is shown as never, matching a timeout of 0 meaning no reconnect.
  idle->setSpecialValueText(QStringLiteral("never"));
  idle->setValue(suggested.idleTimeoutSeconds);
  idle->setToolTip(QStringLiteral("When nothing has come from the TNC for this long, the connection is taken as "
                                  "dropped and made again (a quiet sky is normal: never by default)"));
  auto* recording = new QLineEdit(suggested.recordingPath, &dialog);
  recording->setObjectName(QStringLiteral("Recording"));
  recording->setMinimumWidth(320);
  auto* browse = new QPushButton(QStringLiteral("Browse..."), &dialog);
  // The file dialog starts at the current path, and a cancelled file dialog returns empty, leaving
  // the field as it was.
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
  auto* share = new QCheckBox(QStringLiteral("Share frames with the network"), &dialog);
  share->setObjectName(QStringLiteral("Share"));
  share->setChecked(suggested.share);
  share->setToolTip(QStringLiteral("Send every frame of the satellites to a telemetry server (SiDS); the station's "
                                   "callsign, position and NORAD numbers come from station.ini beside qb2view.ini"));
  auto* shareUrl = new QLineEdit(suggested.shareUrl, &dialog);
  shareUrl->setObjectName(QStringLiteral("ShareUrl"));
  shareUrl->setPlaceholderText(QStringLiteral("https://..."));
  // The URL field starts enabled only when sharing is checked and follows the box afterwards. Its
  // text is returned either way.
  shareUrl->setEnabled(suggested.share);
  QObject::connect(share, &QCheckBox::toggled, shareUrl, &QLineEdit::setEnabled);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* form = new QFormLayout(&dialog);
  form->addRow(QStringLiteral("TNC host or serial device:"), host);
  form->addRow(QStringLiteral("KISS TCP port:"), port);
  form->addRow(QStringLiteral("Serial baud rate:"), baud);
  form->addRow(QStringLiteral("Reconnect when silent for:"), idle);
  form->addRow(QStringLiteral("Record to (appended):"), recordingRow);
  form->addRow(share);
  form->addRow(QStringLiteral("Server URL:"), shareUrl);
  form->addRow(buttons);
  // The host is checked after trimming, but the recording path is checked as typed, so a path of
  // only spaces passes.
  if (dialog.exec() != QDialog::Accepted || host->text().trimmed().isEmpty() || recording->text().isEmpty()) {
    return std::nullopt;
  }
  // The values are listed in ReceiveChoice's member order, which the aggregate initialisation
  // depends on. Port and baud are both returned, whichever of them is disabled.
  return ReceiveChoice{host->text().trimmed(), port->value(), recording->text(), baud->currentData().toInt(),
                       idle->value(), share->isChecked(), shareUrl->text().trimmed()};
}

}  // namespace qb2
