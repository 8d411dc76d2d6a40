// "Receive from TNC..." and "Stop Receiving": follows a pass live from a KISS
// TNC (TCP or a serial device). The connection, the recording, the reader and
// the reconnection are the core's LiveReception; this command only drives it
// from the event loop, woken by the connection's readiness (a socket notifier)
// or its next deadline (a single-shot timer), never by polling.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "decoding/decoding_state.h"
#include "station/frame_sharing.h"
#include "station/live_reception.h"
#include "window/receive_dialog.h"

class QSocketNotifier;
class QWidget;

namespace qb2 {

// What the command works on; the main window provides it.
class ReceiveTarget {
 public:
  virtual ~ReceiveTarget() = default;
  virtual DecodingState& Decoding() = 0;
  virtual LoadView& LoadDisplay() = 0;
  virtual void SetLastFile(const QString& path) = 0;
  // A notice of the reception for the status line (the recording made again).
  virtual void SetStatus(const QString& text) = 0;
  // The reception's own state, in a field of its own (command outcomes keep the status line).
  // `names`: the host or device and the recording's path, which may be shortened in the middle.
  virtual void SetReceptionStatus(const QString& text, const QStringList& names) = 0;
  // The dialog was answered: a reception is about to take the table.
  virtual void ReceptionStarting() {}
  // A new record table has begun (as after an Open that found nothing).
  virtual void ReceptionStarted() = 0;
  // Records arrived: `left` of the oldest left the full table meanwhile.
  virtual void RecordsArrived(int left) = 0;
  // The reception is on or off (for the menu entries).
  virtual void ReceivingChanged(bool receiving) = 0;
};

class ReceiveCommand : public QObject, private LiveView {
 public:
  // `settingsFile`: where the dialog's last answers are kept (an INI file);
  // empty: qb2view's file in the user's XDG config folder.
  ReceiveCommand(ReceiveTarget& target, ReceiveDialog dialog, std::chrono::milliseconds retryInterval,
                 QString settingsFile = {});
  // How sharing waits and retries (tests make it quick).
  void SetShareTiming(const ShareTiming& timing) { shareTiming_ = timing; }
  ~ReceiveCommand() override;

  // Asks where from and where to, then starts receiving (stopping a reception
  // that runs). The answers are suggested again next time, also in later runs.
  void Run();
  // Ends the reception; the recording is closed, the records stay.
  void Stop();

  bool Receiving() const { return live_ && live_->Active(); }
  const Reception* Current() const { return live_ ? &live_->Connection() : nullptr; }

 private:
  void Start(const ReceiveChoice& choice);
  ReceiveChoice Suggestion() const;
  void Remember(const ReceiveChoice& choice) const;
  void ServiceNow();
  void WaitForLink();
  void ShowStatus();
  void Ended();
  bool StartSharing(const ReceiveChoice& choice, const std::string& folder);
  void ShowSharing();

  // LiveView
  void RecordsArrived(std::int64_t added, std::int64_t left) override;
  void ReceptionChanged() override { changed_ = true; }
  void RecordingMoved(const std::string& why) override;
  // The value boxes and the candidate-line count as a load shows them; no busy
  // pointer (the window stays usable while it receives), and the satellite
  // label follows the record shown.
  void ClearValueBoxes() override { target_.LoadDisplay().ClearValueBoxes(); }
  void ShowBusyPointer() override {}
  void ShowSatellite(std::string_view) override {}
  void ShowCandidateLineCount(std::int64_t count) override { target_.LoadDisplay().ShowCandidateLineCount(count); }

  ReceiveTarget& target_;
  ReceiveDialog dialog_;
  std::chrono::milliseconds retryInterval_;
  QString settingsFile_;
  std::optional<ReceiveChoice> lastChoice_;
  ShareTiming shareTiming_;
  // Declared before live_, which offers it frames: it outlives the reception,
  // and goes on sending what waits after a stop, until the next Start().
  std::unique_ptr<FrameSharing> sharing_;
  QTimer sharingTimer_;  // shows its counts and news
  std::unique_ptr<LiveReception> live_;
  std::unique_ptr<QSocketNotifier> notifier_;  // on what the link waits for
  QTimer deadline_;                            // the link's next deadline
  bool changed_ = false;                       // the reception's phase changed during a step
  bool arrived_ = false;                       // records arrived during a step
};

}  // namespace qb2
