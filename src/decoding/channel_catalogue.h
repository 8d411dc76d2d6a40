// The 72 telemetry channels: caption, unit, where each value comes from in the
// 40-byte payload, how it is computed and how it is shown. One table, no code
// per channel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qb2 {

inline constexpr int kChannelCount = 72;
inline constexpr std::string_view kSpareCaption = "Option1";

enum class DisplayKind : std::uint8_t {
  TwoDecimals,
  WholeNumber,
  ErrOk,
  OkFail,
  OnOff,
  TxRate,
  IfNumber,
  SatelliteName,
};

enum class RuleKind : std::uint8_t {
  Spare,   // never written: stays 0
  Linear,  // ((start op1 c1) op2 c2 ...) * raw, evaluated left to right in doubles
  Offset,  // raw - offset, in integers
  Mask,    // (raw & mask) / divisor, a whole number
  Word16,  // 256 * raw(byte) + raw(byte + 1)
};

enum class LinearOp : std::uint8_t { Mul, Div };

struct LinearStep {
  LinearOp op;
  double constant;
};

struct ChannelRule {
  RuleKind kind = RuleKind::Spare;
  int payloadByte = 0;  // 1..40; 0 for spare channels
  // Linear: start value and up to three steps, in the written order.
  double start = 0;
  std::array<LinearStep, 3> steps{};
  int stepCount = 0;
  // Offset / Mask
  std::int32_t offset = 0;
  std::int32_t mask = 0;
  std::int32_t divisor = 1;
};

struct ChannelInfo {
  std::string_view caption;  // kSpareCaption for spare slots
  std::string_view unit;
  ChannelRule rule;
  DisplayKind display;
};

// The whole catalogue, indexed by channel 0..71.
const std::array<ChannelInfo, kChannelCount>& ChannelCatalogue();

// The channel that says which satellite sent a block (the catalogue's one
// SatelliteName channel).
int SatelliteChannel();

// Receives the captions and units when the catalogue is put into a view.
class CatalogueView {
 public:
  virtual ~CatalogueView() = default;
  virtual void SetChannelCaption(int channel, std::string_view caption) = 0;
  virtual void SetChannelUnit(int channel, std::string_view unit) = 0;
};

// Names the channels that have a name (1-15, 29, 31-59, 61-71) and sets the unit
// of channels 1..61; the others keep the view's initial texts.
void InitChannelCatalogue(CatalogueView& view);

// Captions and units as a grid shows them once InitChannelCatalogue has run
// over slots that start as "Option1" with an empty unit.
struct CatalogueTexts : CatalogueView {
  std::array<std::string, kChannelCount> captions;
  std::array<std::string, kChannelCount> units;
  CatalogueTexts();
  void SetChannelCaption(int channel, std::string_view caption) override;
  void SetChannelUnit(int channel, std::string_view unit) override;
};

// Applies a channel's rule to the raw payload values; `raw` gives HexToLong of
// payload byte n (1..40). Spare channels give 0.
double ApplyRule(const ChannelRule& rule, std::int32_t raw, std::int32_t rawNext);

}  // namespace qb2
