// The Simple Downlink Share Convention: one HTTP POST a frame, form-encoded,
// with the station's identity, the frame's time of receipt and its bytes.
// Also what finds the frames to share in KISS bytes: the satellites' frames,
// recognised by their source call as the log reader recognises them, each
// with its time of receipt.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoding/kiss_framing.h"
#include "station/station_settings.h"

namespace qb2 {

// The satellite (0..3) whose call sign is the source of the AX.25 frame
// `ax25` (the KISS type byte left out), with SSID 0; -1 for any other frame.
int SatelliteOfFrame(std::span<const std::uint8_t> ax25);

// "2026-12-14T10:56:02.800Z" of milliseconds since 1970 (UTC).
std::string SidsTimestamp(std::int64_t milliseconds);
// "12.3456E" / "45.6789N": four decimals, the sign as a letter.
std::string SidsLongitude(double degrees);
std::string SidsLatitude(double degrees);
// application/x-www-form-urlencoded: letters, digits and -._~ as they are,
// a blank as '+', every other byte as %XX.
std::string FormEncoded(std::string_view text);
std::string UpperHex(std::span<const std::uint8_t> bytes);

// The whole body of the POST for one frame, its fields in the order
// noradID, source, timestamp, frame, locator, longitude, latitude, version.
std::string SidsRequestBody(const StationSettings& station, std::int64_t norad, std::int64_t milliseconds,
                            std::string_view hexFrame, std::string_view version);

// The host a URL names ("db.example.org" of "https://db.example.org:8443/api/telemetry/"),
// for the messages; the URL itself when it names none.
std::string ServerName(const std::string& url);

// A frame's identity: the second of its receipt and its bytes. The same frame
// shared live and then again from its recording has the same key.
std::uint64_t FrameKey(std::int64_t milliseconds, std::span<const std::uint8_t> ax25);

// One satellite frame found, with its time of receipt when one is known.
struct FoundFrame {
  int satellite = -1;
  std::optional<std::int64_t> milliseconds;
  std::span<const std::uint8_t> ax25;
};

// Reads KISS bytes as the log reader reads its frames (a frame opens at a
// FEND between frames and closes at the next; bytes outside frames up to a
// FEND are dropped), unescapes each and hands on the satellites' frames. The
// time of receipt is the last metadata record's stamp (its text's first
// field "YYYY-MM-DD HH:MM:SS[ UTC]", or 8 bytes of big-endian milliseconds).
// Bytes come in chunks of any size.
class KissFrameScanner {
 public:
  using Handler = std::function<void(const FoundFrame& frame)>;
  void Feed(std::span<const std::uint8_t> bytes, const Handler& onFrame);
  // The same for bytes already cut into whole frames (FEND ... FEND, each
  // ending where `ends` says), as a reception records them: no FEND is looked
  // for again. Not mixed with Feed() within a frame.
  void FeedWholeFrames(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> ends,
                       const Handler& onFrame);
  // Data frames read so far (metadata records not counted).
  std::int64_t Frames() const { return frames_; }

 private:
  void EndFrame(const Handler& onFrame);
  void Unescape(const std::uint8_t* p, const std::uint8_t* end);
  void TakeStamp(std::span<const std::uint8_t> content);

  FramePlace place_ = FramePlace::BetweenFrames;
  bool escape_ = false;
  std::vector<std::uint8_t> frame_;  // unescaped, type byte first
  std::optional<std::int64_t> stamp_;
  // The last metadata record's content and the stamp read from it: a
  // reception stamps frame after frame with the record of one second.
  std::vector<std::uint8_t> stampRecord_;
  std::int64_t frames_ = 0;
};

}  // namespace qb2
