#include "station/live_reception.h"

#include "station/frame_sharing.h"

namespace qb2 {

LiveReception::LiveReception(DecodingState& state, ReceptionSettings settings, LiveView& view,
                             Reception::WallClock clock)
    : state_(state), view_(view), reception_(std::move(settings), *this, std::move(clock)) {}

LiveReception::~LiveReception() = default;

Outcome LiveReception::Start() {
  StartOpen(state_);
  recordsTold_ = 0;
  reader_ = std::make_unique<KissReader>(state_, readerView_, DecodeTiming::AtOnce);
  Outcome started;
  Run([&] { started = reception_.Start(); });
  return started;
}

void LiveReception::Poll(int timeoutMs) {
  Run([&] { reception_.Poll(timeoutMs); });
}

void LiveReception::Service() {
  Run([&] { reception_.Service(); });
}

void LiveReception::Stop() {
  Run([&] {
    reception_.Stop();
    if (reader_) reader_->Finish();
  });
}

// Runs one step and tells the view, once, what records it brought.
template <typename Step>
void LiveReception::Run(Step step) {
  const std::int64_t added = reader_ ? reader_->Result().recordsAdded : 0;
  const std::int64_t left = reader_ ? reader_->Result().recordsLeft : 0;
  step();
  if (reader_ && reader_->Result().recordsAdded > added) {
    view_.RecordsArrived(reader_->Result().recordsAdded - added, reader_->Result().recordsLeft - left);
  }
}

// The frames are in the recording now: only then are they shared.
void LiveReception::Recorded(std::span<const std::uint8_t> bytes) {
  reader_->Feed(bytes);
  if (sharing_ != nullptr) sharing_->OfferRecorded(bytes, reception_.RecordedFrameEnds(), reception_.ReceivedAt());
}

void LiveReception::ReaderView::ShowCandidateLineCount(std::int64_t count) {
  live_.view_.ShowCandidateLineCount(count);
  // New records stand at the end of the table, also when it is full; one frame
  // holds far fewer blocks than the table has slots.
  const std::int64_t added = live_.reader_->Result().recordsAdded;
  for (std::int64_t number = live_.recordsTold_ + 1; number <= added; ++number) {
    const int slot = live_.state_.recordCount - static_cast<int>(added - number);
    if (slot >= 1) live_.view_.RecordDecoded(number, slot);
  }
  live_.recordsTold_ = added;
}

std::string LiveReception::StatusText() const {
  return ReceptionStatusText(reception_, state_.recordCount, RecordsLeft());
}

}  // namespace qb2
