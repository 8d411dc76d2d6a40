// The one live path: a Reception whose recorded bytes go straight into a
// reader that decodes each accepted block at once, the full table letting its
// oldest record go. The window and qb2decode --tnc both drive it and only
// present what it tells them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "decoding/decoding_state.h"
#include "decoding/kiss_reader.h"
#include "station/reception.h"

namespace qb2 {
class FrameSharing;
}

namespace qb2 {

// What a front end is told. The LoadView part is the reader's (value boxes
// cleared at the start, satellite and candidate-line count per frame).
class LiveView : public LoadView {
 public:
  // One record was decoded: the `number`th of this reception, now in `slot`
  // (the table's last). Called for each, before a later one can push it out,
  // right after the ShowCandidateLineCount of its frame, from within the
  // reading: it must not stop the reception.
  virtual void RecordDecoded(std::int64_t number, int slot) {
    (void)number;
    (void)slot;
  }
  // After a Service(), Poll() or Stop() that decoded records: `added` records
  // arrived at the end of the table, and `left` of the oldest left it meanwhile.
  virtual void RecordsArrived(std::int64_t added, std::int64_t left) {
    (void)added;
    (void)left;
  }
  // The reception's phase or problem changed (at once, within the call).
  virtual void ReceptionChanged() = 0;
  // See ReceptionSink::RecordingMoved.
  virtual void RecordingMoved(const std::string& why) { (void)why; }
};

class LiveReception : private ReceptionSink {
 public:
  // `state` is the record table shown; Start() begins it anew, as an Open does.
  LiveReception(DecodingState& state, ReceptionSettings settings, LiveView& view,
                Reception::WallClock clock = std::chrono::system_clock::now);
  ~LiveReception() override;

  // Begins a new table and starts receiving. Fails (and the phase is
  // Failed) when the recording cannot be opened.
  Outcome Start();
  // A command-line loop: waits up to `timeoutMs` for the connection, then does what is due.
  void Poll(int timeoutMs);
  // An event loop: wait for what Wait() names, then call Service().
  LinkWait Wait() const { return reception_.Wait(); }
  void Service();
  // Ends the reception; the recording is closed, the records stay.
  void Stop();
  // Every frame recorded from now on is also offered to `sharing` (null: none).
  void ShareWith(FrameSharing* sharing) { sharing_ = sharing; }

  bool Active() const { return reception_.Active(); }
  const Reception& Connection() const { return reception_; }
  std::int64_t RecordsReceived() const { return reader_ ? reader_->Result().recordsAdded : 0; }
  std::int64_t RecordsLeft() const { return reader_ ? reader_->Result().recordsLeft : 0; }
  // The reception's status line (ReceptionStatusText) with the table's counts.
  std::string StatusText() const;

 private:
  // What the reader shows goes on to the view, and after each frame's blocks
  // the view is told of each new record: the reader takes all the frames of
  // a chunk in one go.
  class ReaderView : public LoadView {
   public:
    explicit ReaderView(LiveReception& live) : live_(live) {}
    void ClearValueBoxes() override { live_.view_.ClearValueBoxes(); }
    void ShowBusyPointer() override { live_.view_.ShowBusyPointer(); }
    void ShowSatellite(std::string_view caption) override { live_.view_.ShowSatellite(caption); }
    void ShowCandidateLineCount(std::int64_t count) override;

   private:
    LiveReception& live_;
  };

  template <typename Step>
  void Run(Step step);
  void Recorded(std::span<const std::uint8_t> bytes) override;
  void ReceptionChanged() override { view_.ReceptionChanged(); }
  void RecordingMoved(const std::string& why) override { view_.RecordingMoved(why); }

  DecodingState& state_;
  LiveView& view_;
  ReaderView readerView_{*this};
  std::unique_ptr<KissReader> reader_;
  std::int64_t recordsTold_ = 0;  // records the view was told of (RecordDecoded)
  FrameSharing* sharing_ = nullptr;
  Reception reception_;
};

}  // namespace qb2
