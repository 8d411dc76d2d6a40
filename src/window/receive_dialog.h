// "Receive from TNC...": the dialog that asks where to receive from and where
// to record, and what it answers.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "station/tnc_link.h"

class QWidget;

namespace qb2 {

// Where to receive from and where to record.
struct ReceiveChoice {
  QString host;  // a host name or address, or a serial device's path (starts with "/")
  int port = 0;  // TCP only
  QString recordingPath;
  int baud = kDefaultBaudRate;  // serial devices only
  // Nothing received for this long: the connection is made again. 0: never.
  int idleTimeoutSeconds = 0;
  // Share the satellites' frames with the telemetry server at `shareUrl`
  // (station.ini beside qb2view.ini gives the station's identity).
  bool share = false;
  QString shareUrl{};
};

// Asks the user, starting from `suggested`; nullopt when cancelled.
using ReceiveDialog = std::function<std::optional<ReceiveChoice>(const ReceiveChoice& suggested)>;

// The platform's dialog for it: host or device, port, baud rate, idle timeout
// and recording file.
std::optional<ReceiveChoice> AskReceiveChoice(QWidget* parent, const ReceiveChoice& suggested);

// A TNC named by a path is a serial device; any other name a TCP host.
inline bool IsDevicePath(const QString& tnc) { return tnc.startsWith(QLatin1Char('/')); }

}  // namespace qb2
