/*
 * Holds the 72 channel descriptions in one compile-time table, built by small constexpr helpers
 * that each fill a ChannelRule for one rule kind, and serves that table to the rest of the
 * program. InitChannelCatalogue pushes the captions and units into any CatalogueView, and
 * CatalogueTexts is a view that runs it on itself when constructed. ApplyRule evaluates a rule but
 * never reads the payload: callers pass the raw value of payloadByte and, for Word16 rules, of the
 * byte after it.
 */
#include "decoding/channel_catalogue.h"

namespace qb2 {
namespace {

using enum DisplayKind;

// A spare slot has an empty unit and the default rule, whose kind Spare makes ApplyRule give 0.
// InitChannelCatalogue skips a caption equal to kSpareCaption, but any other caption, such as
// "Reserved", is still written.
constexpr ChannelInfo Spare(DisplayKind display = TwoDecimals, std::string_view caption = kSpareCaption) {
  return ChannelInfo{caption, "", ChannelRule{}, display};
}

// Copies the steps in order into the three-slot array and counts them in stepCount, so at most
// three fit. For channel 1, ApplyRule forms 6 * 3.3 / 255, about 0.0776, and a raw 100 then gives
// about 7.76.
constexpr ChannelRule Linear(int byte, double start, std::initializer_list<LinearStep> steps) {
  ChannelRule r;
  r.kind = RuleKind::Linear;
  r.payloadByte = byte;
  r.start = start;
  for (const LinearStep& s : steps) r.steps[static_cast<std::size_t>(r.stepCount++)] = s;
  return r;
}

// Channel 6 uses offset 64, so a raw 90 reads as 26.
constexpr ChannelRule Offset(int byte, std::int32_t offset) {
  ChannelRule r;
  r.kind = RuleKind::Offset;
  r.payloadByte = byte;
  r.offset = offset;
  return r;
}

// The mask picks a bit field, and the integer division by the value of its lowest bit moves it
// down: Mask(8, 0xE0, 32) on raw 0xB4 gives 0xA0 / 32 = 5.
constexpr ChannelRule Mask(int byte, std::int32_t mask, std::int32_t divisor) {
  ChannelRule r;
  r.kind = RuleKind::Mask;
  r.payloadByte = byte;
  r.mask = mask;
  r.divisor = divisor;
  return r;
}

// Only the high byte is stored; ApplyRule gets the next byte as rawNext, so raw 0x12 and next 0x34
// give 0x1234 = 4660.
constexpr ChannelRule Word16(int highByte) {
  ChannelRule r;
  r.kind = RuleKind::Word16;
  r.payloadByte = highByte;
  return r;
}

constexpr ChannelRule Raw(int byte) { return Mask(byte, -1, 1); }

constexpr LinearStep Mul(double c) { return {LinearOp::Mul, c}; }
constexpr LinearStep Div(double c) { return {LinearOp::Div, c}; }

// Bit fields of one byte shared by the watchdog channels: switch (bit 7),
// count (bits 6-4), switch (bit 3), count (bits 2-0).
constexpr ChannelRule Bit7(int b) { return Mask(b, 0x80, 128); }
constexpr ChannelRule Bits64(int b) { return Mask(b, 0x70, 16); }
constexpr ChannelRule Bit3(int b) { return Mask(b, 0x08, 8); }
constexpr ChannelRule Bits20(int b) { return Mask(b, 0x07, 1); }
// Raw 0xA7 gives High 10 and Low 7; Bits64 and Bits20 give 0..7, and Bit7 and Bit3 give 0 or 1.
constexpr ChannelRule High(int b) { return Mask(b, 0xF0, 16); }
constexpr ChannelRule Low(int b) { return Mask(b, 0x0F, 1); }

constexpr std::array<ChannelInfo, kChannelCount> kCatalogue = {{
    /*  0 */ Spare(),
    /*  1 */ {"Primary Power Voltage", "V", Linear(1, 6, {Mul(3.3), Div(255)}), TwoDecimals},
    /*  2 */ {"Primary Power Current", "mA", Linear(2, 1000, {Mul(0.15), Mul(3.3), Div(255)}), TwoDecimals},
    /*  3 */ {"DC/DC Converter Volts", "V", Linear(3, 1.6, {Mul(3.3), Div(255)}), TwoDecimals},
    /*  4 */ {"DC/DC Converter Curr", "mA", Linear(4, 1000, {Mul(0.2), Mul(3.3), Div(255)}), TwoDecimals},
    /*  5 */ {"OBC Power Volts", "V", Linear(5, 4, {Mul(2.4), Div(256)}), TwoDecimals},
    /*  6 */ {"OBC Temperature", "C", Offset(6, 64), WholeNumber},
    /*  7 */ {"RF PA Temperature", "C", Offset(7, 64), WholeNumber},
    /*  8 */ {"Command TX Counts", "", Mask(8, 0xE0, 32), WholeNumber},
    /*  9 */ {"Operation Mode", "", Mask(8, 0x1C, 4), WholeNumber},
    /* 10 */ Spare(TwoDecimals, "Reserved"),
    /* 11 */ Spare(TwoDecimals, "Reserved"),
    /* 12 */ {"CPU Reset Counts", "", Raw(11), WholeNumber},
    /* 13 */ {"RX AGC Volts", "V", Linear(12, 3.3, {Div(255), Mul(1.3)}), TwoDecimals},
    /* 14 */ {"RF forward Power", "mW", Linear(13, 1.71, {}), TwoDecimals},
    /* 15 */ {"RF reflected Power", "mW", Linear(14, 1.71, {Div(10)}), TwoDecimals},
    /* 16 */ Spare(), Spare(), Spare(), Spare(), Spare(), Spare(), Spare(),
    /* 23 */ Spare(), Spare(), Spare(), Spare(), Spare(), Spare(),
    /* 29 */ {"CRC Check Result", "", Mask(23, 0x04, 4), ErrOk},
    /* 30 */ Spare(),
    /* 31 */ {"AX25 Frame RX Count", "", High(24), WholeNumber},
    /* 32 */ {"Instruction forw", "", Low(24), WholeNumber},
    /* 33 */ {"Instruction RX1", "", High(25), WholeNumber},
    /* 34 */ {"Instruction Exec1", "", Low(25), WholeNumber},
    /* 35 */ {"Instruction RX2", "", High(26), WholeNumber},
    /* 36 */ {"Instruction Exec2", "", Low(26), WholeNumber},
    /* 37 */ {"Downlink RX Count", "", High(27), WholeNumber},
    /* 38 */ {"Downlink TX Count", "", Low(27), WholeNumber},
    /* 39 */ {"Intersat RX Count", "", High(28), WholeNumber},
    /* 40 */ {"Intersat TX Count", "", Low(28), WholeNumber},
    /* 41 */ {"Instruction Exec3", "", Word16(29), WholeNumber},
    /* 42 */ {"Write Flash Success", "", Mask(31, 0x80, 128), OkFail},
    /* 43 */ {"Telemetry TX Rate", "", Mask(31, 0x40, 64), TxRate},
    /* 44 */ {"Instruction Exec4", "", Mask(31, 0x20, 32), OkFail},
    /* 45 */ {"Reset Count Flash", "", Mask(31, 0x10, 16), OnOff},
    /* 46 */ {"Flash Enable", "", Mask(31, 0x08, 8), OnOff},
    /* 47 */ {"Power On Mode", "", Mask(31, 0x07, 1), WholeNumber},
    /* 48 */ {"I2C SW WD Switch", "", Bit7(32), OnOff},
    /* 49 */ {"I2C Reconnects", "", Bits64(32), WholeNumber},
    /* 50 */ {"TC SW WD Switch", "", Bit3(32), OnOff},
    /* 51 */ {"TC SW WD Resets", "", Bits20(32), WholeNumber},
    /* 52 */ {"ADC SW WD Switch", "", Bit7(33), OnOff},
    /* 53 */ {"ADC SW WD Resets", "", Bits64(33), WholeNumber},
    /* 54 */ {"Temp SW WD Switch", "", Bit3(33), OnOff},
    /* 55 */ {"Temp SW WD Resets", "", Bits20(33), WholeNumber},
    /* 56 */ {"Intersat SW WD Switch", "", Bit7(34), OnOff},
    /* 57 */ {"Intersat SW WD Resets", "", Bits64(34), WholeNumber},
    /* 58 */ {"SPI SW WD Switch", "", Bit3(34), OnOff},
    /* 59 */ {"SPI Reconnects", "", Bits20(34), WholeNumber},
    /* 60 */ Spare(),
    /* 61 */ {"Intersat Frequency", "", Bits64(35), IfNumber},
    /* 62 */ {"Flash Conf Flag", "", Bit3(35), OkFail},
    /* 63 */ {"Packet Counter", "", Bits20(35), WholeNumber},
    /* 64 */ {"CPU Aq WD Switch", "", Bit7(36), OnOff},
    /* 65 */ {"CPU Freq Count WD", "", Bits64(36), WholeNumber},
    /* 66 */ {"PL SW WD Switch", "", Bit3(36), OnOff},
    /* 67 */ {"PL SW WD Resets", "", Bits20(36), WholeNumber},
    /* 68 */ {"Satellite", "", High(37), SatelliteName},
    /* 69 */ {"SW Version", "", Low(37), WholeNumber},
    /* 70 */ {"Check Flag", "", Mask(38, 0x80, 128), OkFail},
    /* 71 */ {"Instruction ID", "", Mask(38, 0x40, 64), OkFail},
}};

// Spare slots 16..28 are written out above by count; make sure none slipped.
static_assert(kCatalogue[16].rule.kind == RuleKind::Spare && kCatalogue[28].rule.kind == RuleKind::Spare);
static_assert(kCatalogue[29].caption == "CRC Check Result");
static_assert(kCatalogue[71].caption == "Instruction ID");

}  // namespace

const std::array<ChannelInfo, kChannelCount>& ChannelCatalogue() { return kCatalogue; }

// A function-local static runs the search once, on the first call. It returns the first channel
// shown as SatelliteName, which is 68 in this table, or -1 when no channel is.
int SatelliteChannel() {
  static const int channel = [] {
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (kCatalogue[static_cast<std::size_t>(ch)].display == DisplayKind::SatelliteName) return ch;
    }
    return -1;
  }();
  return channel;
}

// Units are written for every channel from 1 to 61, even where the unit is empty, so any earlier
// unit text the view had in those slots is overwritten.
void InitChannelCatalogue(CatalogueView& view) {
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const std::string_view caption = kCatalogue[static_cast<std::size_t>(ch)].caption;
    if (caption != kSpareCaption) view.SetChannelCaption(ch, caption);
  }
  // Units are set for 1..61 only; 0 and 62..71 keep the view's empty text.
  for (int ch = 1; ch <= 61; ++ch) view.SetChannelUnit(ch, kCatalogue[static_cast<std::size_t>(ch)].unit);
}

// The captions are filled with kSpareCaption first, so the slots that InitChannelCatalogue skips
// show it; the units start as empty strings.
CatalogueTexts::CatalogueTexts() {
  captions.fill(std::string(kSpareCaption));
  InitChannelCatalogue(*this);
}

void CatalogueTexts::SetChannelCaption(int channel, std::string_view caption) {
  captions[static_cast<std::size_t>(channel)] = caption;
}

void CatalogueTexts::SetChannelUnit(int channel, std::string_view unit) {
  units[static_cast<std::size_t>(channel)] = unit;
}

// Linear folds start through the steps from left to right and only then multiplies by raw: channel
// 2 gives 1000 * 0.15 * 3.3 / 255, about 1.941, so a raw 128 gives about 248.5. Mask divides in
// integers before converting, so its result is whole.
double ApplyRule(const ChannelRule& rule, std::int32_t raw, std::int32_t rawNext) {
  switch (rule.kind) {
    case RuleKind::Spare:
      return 0.0;
    case RuleKind::Linear: {
      double v = rule.start;
      for (int i = 0; i < rule.stepCount; ++i) {
        const LinearStep& s = rule.steps[static_cast<std::size_t>(i)];
        v = s.op == LinearOp::Mul ? v * s.constant : v / s.constant;
      }
      return v * static_cast<double>(raw);
    }
    case RuleKind::Offset:
      return static_cast<double>(static_cast<std::int64_t>(raw) - rule.offset);
    case RuleKind::Mask:
      return static_cast<double>((raw & rule.mask) / rule.divisor);
    case RuleKind::Word16:
      return static_cast<double>(256 * static_cast<std::int64_t>(raw) + rawNext);
  }
  return 0.0;
}

}  // namespace qb2
