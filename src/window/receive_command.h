// "Receive from TNC..." and "Stop Receiving": follows a pass live from a KISS
// TNC. The connection, the recording and the reconnection are the core's
// Reception, polled from the event loop; what it records goes through a reader
// that decodes each accepted block at once.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "decoding/decoding_state.h"
#include "station/reception.h"

class QWidget;

namespace qb2 {

class KissReader;

// Where to receive from and where to record.
struct ReceiveChoice {
  QString host;
  int port = 0;
  QString recordingPath;
};

// Asks the user, starting from `suggested`; nullopt when cancelled.
using ReceiveDialog = std::function<std::optional<ReceiveChoice>(const ReceiveChoice& suggested)>;

// The platform's dialog for it: host, port and recording file.
std::optional<ReceiveChoice> AskReceiveChoice(QWidget* parent, const ReceiveChoice& suggested);

// What the command works on; the main window provides it.
class ReceiveTarget {
 public:
  virtual ~ReceiveTarget() = default;
  virtual DecodingState& Decoding() = 0;
  virtual LoadView& LoadDisplay() = 0;
  virtual void SetLastFile(const QString& path) = 0;
  virtual void SetStatus(const QString& text) = 0;
  // A new record table has begun (as after an Open that found nothing).
  virtual void ReceptionStarted() = 0;
  // Records arrived: `left` of the oldest left the full table meanwhile.
  virtual void RecordsArrived(int left) = 0;
  // The reception is on or off (for the menu entries).
  virtual void ReceivingChanged(bool receiving) = 0;
};

class ReceiveCommand : public QObject, private ReceptionSink, private LoadView {
 public:
  ReceiveCommand(ReceiveTarget& target, ReceiveDialog dialog, std::chrono::milliseconds retryInterval);
  ~ReceiveCommand() override;

  // Asks where from and where to, then starts receiving (stopping a reception
  // that runs). The answers are suggested again next time.
  void Run();
  // Ends the reception; the recording is closed, the records stay.
  void Stop();

  bool Receiving() const { return reception_ && reception_->Active(); }
  const Reception* Current() const { return reception_.get(); }

 private:
  void Start(const ReceiveChoice& choice);
  void PollNow();
  void ShowStatus();
  void Ended();

  // ReceptionSink
  void Recorded(std::span<const std::uint8_t> bytes) override;
  void ReceptionChanged() override;
  // LoadView: the value boxes and labels as a load shows them, but no busy
  // pointer: the window stays usable while it receives.
  void ClearValueBoxes() override { target_.LoadDisplay().ClearValueBoxes(); }
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view caption) override { target_.LoadDisplay().ShowSatellite(caption); }
  void ShowCandidateLineCount(std::int64_t count) override { target_.LoadDisplay().ShowCandidateLineCount(count); }

  ReceiveTarget& target_;
  ReceiveDialog dialog_;
  std::chrono::milliseconds retryInterval_;
  std::optional<ReceiveChoice> lastChoice_;
  std::unique_ptr<KissReader> reader_;
  std::unique_ptr<Reception> reception_;
  QTimer poll_;
  bool changed_ = false;  // the reception's phase changed during a poll
};

}  // namespace qb2
