#include "station/sids.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "decoding/kiss_protocol.h"
#include "decoding/stamp_time.h"
#include "station/frame_splitter.h"

namespace qb2 {

namespace {

// The six address characters of a call sign as AX.25 carries them (each
// shifted left by one), blanks after or before the five characters of the call.
std::uint64_t AddressCharacters(std::string_view call) {
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < 6; ++k) {
    const char c = k < call.size() ? call[k] : ' ';
    word |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(c) << 1) << (8 * k);
  }
  return word;
}

struct SatelliteAddresses {
  std::uint64_t trailing[kSatelliteCount];  // "ZQ7KB "
  std::uint64_t leading[kSatelliteCount];   // " ZQ7KB"
};

const SatelliteAddresses kAddresses = [] {
  SatelliteAddresses a{};
  for (int s = 0; s < kSatelliteCount; ++s) {
    const std::string_view call = kSatelliteCalls[s];
    a.trailing[s] = AddressCharacters(call);
    a.leading[s] = AddressCharacters(" " + std::string(call));
  }
  return a;
}();

}  // namespace

int SatelliteOfFrame(std::span<const std::uint8_t> ax25) {
  // The source address is bytes 7..13: six shifted characters and the SSID byte.
  if (ax25.size() < 14 || ((ax25[13] & 0x1E) >> 1) != 0) return -1;
  // Every frame heard is asked: the six characters are compared as one word,
  // the bit below each character (not part of it) left out.
  std::uint64_t word = 0;
  for (int k = 0; k < 6; ++k) word |= static_cast<std::uint64_t>(ax25[static_cast<std::size_t>(7 + k)] & 0xFE) << (8 * k);
  for (int s = 0; s < kSatelliteCount; ++s) {
    if (word == kAddresses.trailing[s] || word == kAddresses.leading[s]) return s;
  }
  return -1;
}

std::string SidsTimestamp(std::int64_t milliseconds) {
  const std::int64_t seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
  const auto rest = static_cast<int>(milliseconds - seconds * 1000);
  const std::string iso = IsoUtcText(seconds).value_or("1970-01-01T00:00:00Z");
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", rest);
  return iso.substr(0, iso.size() - 1) + ms + "Z";
}

namespace {

std::string Degrees(double degrees, char positive, char negative) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f%c", std::fabs(degrees), degrees < 0 ? negative : positive);
  // -0.00001 is shown 0.0000 and takes the letter of 0.
  if (std::strncmp(text, "0.0000", 6) == 0) text[6] = positive;
  return text;
}

}  // namespace

std::string SidsLongitude(double degrees) { return Degrees(degrees, 'E', 'W'); }
std::string SidsLatitude(double degrees) { return Degrees(degrees, 'N', 'S'); }

std::string FormEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string UpperHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

std::string SidsRequestBody(const StationSettings& station, std::int64_t norad, std::int64_t milliseconds,
                            std::string_view hexFrame, std::string_view version) {
  std::string body;
  body.reserve(hexFrame.size() + 200);
  body += "noradID=" + std::to_string(norad);
  body += "&source=" + FormEncoded(station.callsign);
  body += "&timestamp=" + FormEncoded(SidsTimestamp(milliseconds));
  body += "&frame=";
  body += hexFrame;
  body += "&locator=longLat";
  body += "&longitude=" + FormEncoded(SidsLongitude(station.longitude));
  body += "&latitude=" + FormEncoded(SidsLatitude(station.latitude));
  body += "&version=" + FormEncoded(version);
  return body;
}

std::string ServerName(const std::string& url) {
  std::string_view rest = url;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    if (const auto close = rest.find(']'); close != std::string_view::npos) return std::string(rest.substr(0, close + 1));
  }
  rest = rest.substr(0, rest.find(':'));
  return rest.empty() ? url : std::string(rest);
}

// Eight bytes at a time, each word mixed in by a multiplication and a shift:
// a busy station makes a key for every frame it hears. The keys stay in the
// spools, so this is fixed for good.
std::uint64_t FrameKey(std::int64_t milliseconds, std::span<const std::uint8_t> ax25) {
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ULL;
  auto mix = [](std::uint64_t h, std::uint64_t word) {
    h ^= word;
    h *= kPrime;
    return h ^ (h >> 32);
  };
  const std::int64_t second = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
  std::uint64_t h = mix(0xcbf29ce484222325ULL ^ ax25.size(), static_cast<std::uint64_t>(second));
  std::size_t i = 0;
  for (; i + 8 <= ax25.size(); i += 8) {
    // The eight bytes as a little-endian word, whatever the machine's order.
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&word, ax25.data() + i, 8);
    } else {
      for (int k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(ax25[i + static_cast<std::size_t>(k)]) << (8 * k);
    }
    h = mix(h, word);
  }
  std::uint64_t last = 0;
  for (int k = 0; i < ax25.size(); ++i, ++k) last |= static_cast<std::uint64_t>(ax25[i]) << (8 * k);
  return mix(h, last);
}

void KissFrameScanner::Feed(std::span<const std::uint8_t> bytes, const Handler& onFrame) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (p < end) {
    if (place_ == FramePlace::BetweenFrames) {
      place_ = PlaceAfter(place_, *p);
      if (place_ == FramePlace::InFrame) {
        frame_.clear();
        escape_ = false;
      }
      ++p;
      continue;
    }
    // A frame or a dropped stretch runs up to the next FEND.
    const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, FEND, static_cast<std::size_t>(end - p)));
    const std::uint8_t* const runEnd = fend != nullptr ? fend : end;
    // A whole frame of another station, its addresses unescaped, is passed
    // over uncopied: most of a busy station's frames are such.
    constexpr std::size_t kHead = 15;  // the type byte and the two addresses
    if (place_ == FramePlace::InFrame && fend != nullptr && frame_.empty() && !escape_ &&
        static_cast<std::size_t>(fend - p) >= kHead && p[0] != kMetadataType &&
        std::memchr(p, FESC, kHead) == nullptr &&
        SatelliteOfFrame({p + 1, static_cast<std::size_t>(fend - p) - 1}) < 0) {
      ++frames_;
      place_ = FramePlace::BetweenFrames;
      p = fend + 1;
      continue;
    }
    if (place_ == FramePlace::InFrame) Unescape(p, runEnd);
    if (fend == nullptr) return;
    if (place_ == FramePlace::InFrame) EndFrame(onFrame);
    place_ = FramePlace::BetweenFrames;
    p = fend + 1;
  }
}

// Appends [p, end) to the frame, escapes undone, up to kMaxFrameBytes.
void KissFrameScanner::Unescape(const std::uint8_t* p, const std::uint8_t* end) {
  while (p < end) {
    if (escape_) {
      escape_ = false;
      if (frame_.size() < kMaxFrameBytes) frame_.push_back(*p == TFEND ? FEND : *p == TFESC ? FESC : *p);
      ++p;
      continue;
    }
    const auto* fesc = static_cast<const std::uint8_t*>(std::memchr(p, FESC, static_cast<std::size_t>(end - p)));
    const std::uint8_t* const runEnd = fesc != nullptr ? fesc : end;
    const std::size_t room = kMaxFrameBytes - std::min(kMaxFrameBytes, frame_.size());
    frame_.insert(frame_.end(), p, p + std::min(room, static_cast<std::size_t>(runEnd - p)));
    if (fesc == nullptr) return;
    escape_ = true;
    p = fesc + 1;
  }
}

void KissFrameScanner::EndFrame(const Handler& onFrame) {
  escape_ = false;
  if (frame_.empty()) return;
  if (frame_[0] == kMetadataType) {
    TakeStamp({frame_.data() + 1, frame_.size() - 1});
    return;
  }
  ++frames_;
  const std::span<const std::uint8_t> ax25(frame_.data() + 1, frame_.size() - 1);
  const int satellite = SatelliteOfFrame(ax25);
  if (satellite >= 0) onFrame(FoundFrame{satellite, stamp_, ax25});
}

// The time of receipt a metadata record's content gives the frames after it.
void KissFrameScanner::TakeStamp(std::span<const std::uint8_t> content) {
  if (content.size() == stampRecord_.size() && std::equal(content.begin(), content.end(), stampRecord_.begin())) {
    return;  // the same record again: the same stamp
  }
  stampRecord_.assign(content.begin(), content.end());
  if (content.size() == 8 && content[0] == 0) {
    std::uint64_t ms = 0;
    for (const std::uint8_t b : content) ms = (ms << 8) | b;
    stamp_ = static_cast<std::int64_t>(ms);
    return;
  }
  const void* semicolon = std::memchr(content.data(), ';', content.size());
  const std::size_t length =
      semicolon == nullptr ? content.size()
                           : static_cast<std::size_t>(static_cast<const std::uint8_t*>(semicolon) - content.data());
  const auto seconds = StampUtcSeconds(std::string_view(reinterpret_cast<const char*>(content.data()), length));
  stamp_ = seconds ? std::optional<std::int64_t>(*seconds * 1000) : std::nullopt;
}

namespace {

// Whether [p, p + n) holds a FESC, eight bytes at a time: frames are short,
// and a search call for each would cost more than the look itself.
bool HasEscape(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= kOnes * FESC;  // a FESC becomes a zero byte
    if (((word - kOnes) & ~word & kHighs) != 0) return true;
  }
  for (; i < n; ++i) {
    if (p[i] == FESC) return true;
  }
  return false;
}

}  // namespace

void KissFrameScanner::FeedWholeFrames(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> ends,
                                       const Handler& onFrame) {
  place_ = FramePlace::BetweenFrames;
  std::size_t begin = 0;
  for (const std::uint32_t end : ends) {
    const std::uint8_t* const p = bytes.data() + begin + 1;  // after the opening FEND
    const std::size_t n = end - begin - 2;                   // up to the closing one
    begin = end;
    if (n == 0) continue;
    // Without escapes, a frame is read where it stands: most are so.
    constexpr std::size_t kHead = 15;  // the type byte and the two addresses
    const bool plainHead = n >= kHead && !HasEscape(p, kHead);
    if (plainHead && p[0] != kMetadataType) {
      const int satellite = SatelliteOfFrame({p + 1, n - 1});
      if (satellite < 0) {
        ++frames_;
        continue;
      }
      if (!HasEscape(p + kHead, n - kHead)) {
        ++frames_;
        onFrame(FoundFrame{satellite, stamp_, {p + 1, n - 1}});
        continue;
      }
    } else if (p[0] == kMetadataType && !HasEscape(p + 1, n - 1)) {
      TakeStamp({p + 1, n - 1});
      continue;
    }
    frame_.clear();
    escape_ = false;
    Unescape(p, p + n);
    EndFrame(onFrame);
  }
}

}  // namespace qb2
