#include "station/live_reception.h"

namespace qb2 {

LiveReception::LiveReception(DecodingState& state, ReceptionSettings settings, LiveView& view,
                             Reception::WallClock clock)
    : state_(state), view_(view), reception_(std::move(settings), *this, std::move(clock)) {}

LiveReception::~LiveReception() = default;

bool LiveReception::Start() {
  StartOpen(state_);
  reader_ = std::make_unique<KissReader>(state_, view_, DecodeTiming::AtOnce);
  bool started = false;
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

void LiveReception::Recorded(std::span<const std::uint8_t> bytes) {
  const std::int64_t before = reader_->Result().recordsAdded;
  reader_->Feed(bytes);
  const std::int64_t added = reader_->Result().recordsAdded - before;
  // New records stand at the end of the table, also when it is full; one frame
  // holds far fewer blocks than the table has slots.
  for (std::int64_t i = added; i > 0; --i) {
    const int slot = state_.recordCount - static_cast<int>(i) + 1;
    if (slot >= 1) view_.RecordDecoded(reader_->Result().recordsAdded - i + 1, slot);
  }
}

std::string LiveReception::StatusText() const {
  return ReceptionStatusText(reception_, state_.recordCount, RecordsLeft());
}

}  // namespace qb2
