#include "station/frame_sharing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

#include "kiss_log_builder.h"
#include "station/share_spool.h"
#include "station/sids.h"
#include "station/stand_in_server.h"
#include "station/station_settings.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::HttpReply;
using test::HttpRequest;
using test::StandInServer;

// The AX.25 frame (no type byte) of satellite call `call` whose info is `n`.
Bytes Frame(std::string_view call, int n, int ssid = 0) {
  // Info holds 0x10, n as low then high byte, then the FEND and FESC values, so every n gives a
  // distinct frame and every frame needs KISS escaping.
  Bytes info = {0x10, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0xC0, 0xDB};
  Bytes f = test::Ax25Frame(call, ssid, info);
  // Ax25Frame writes the KISS type byte 0 first; it is removed here because Offer and
  // SatelliteOfFrame receive the frame without it.
  f.erase(f.begin());  // the KISS type byte
  return f;
}

// NORAD slot 3 is left empty, so QB-2D frames exercise the path for a satellite with no number;
// the negative longitude has to come out with W in the body.
StationSettings Station() {
  StationSettings s;
  s.path = "station.ini";
  s.callsign = "N0CALL";
  s.latitude = 48.1375;
  s.longitude = -11.5755;
  s.norad = {99901, 99902, 99903, std::nullopt};
  return s;
}

constexpr std::int64_t kT0 = 1797245762800;  // 2026-12-14T10:56:02.800Z

// Dereferences the NORAD number, so it is valid only for satellites 0..2. The version string must
// match the one Settings() gives, or no body will ever compare equal.
std::string Body(int satellite, std::int64_t ms, const Bytes& frame) {
  return SidsRequestBody(Station(), *Station().norad[static_cast<std::size_t>(satellite)], ms, UpperHex(frame),
                         "qb2test 1");
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrameSharingTest : public test::TempFolderTest {
 protected:
  FrameSharingTest() : TempFolderTest("qb2-share-") {}

  // The short timeouts and the 20 ms first retry keep the failure cases quick; skipKnown is turned
  // on only for the test of repeated offers.
  ShareSettings Settings(std::vector<std::string> urls, bool skipKnown = false) const {
    ShareSettings s;
    s.urls = std::move(urls);
    s.station = Station();
    s.folder = dir_.string();
    s.version = "qb2test 1";
    s.timing.connectTimeout = 1000ms;
    s.timing.totalTimeout = 1000ms;
    s.timing.firstRetry = 20ms;
    s.timing.maxRetry = 2000ms;
    s.skipKnown = skipKnown;
    return s;
  }

  // Offers frames 0..count-1 of QB-2A, a second apart; returns their bodies.
  std::vector<std::string> OfferFrames(FrameSharing& sharing, int count, int first = 0) {
    std::vector<std::string> bodies;
    for (int i = first; i < first + count; ++i) {
      const Bytes f = Frame("ZQ7KB", i);
      sharing.Offer(0, kT0 + i * 1000, f);
      bodies.push_back(Body(0, kT0 + i * 1000, f));
    }
    sharing.Flush();
    return bodies;
  }

  // Ends the sharing with `wait` to deliver what waits; returns its messages.
  std::vector<std::string> FinishSharing(FrameSharing& sharing, std::chrono::milliseconds wait = 10s) {
    sharing.Finish(wait, true);
    std::vector<std::string> messages;
    while (!sharing.Finished()) {
      sharing.WaitForChange(50ms);
      for (auto& m : sharing.TakeMessages()) messages.push_back(m);
    }
    for (auto& m : sharing.TakeMessages()) messages.push_back(m);
    return messages;
  }
};

TEST(Sids, RequestFieldsAreExact) {
  const Bytes frame = Frame("ZQ7KB", 0x0102);
  EXPECT_EQ(UpperHex(frame), "86A24040404060B4A26E9684406103F0100201C0DB");
  StationSettings station = Station();
  // A call sign with a space and reserved characters: the space must become + and /&=+ must be
  // percent-escaped, as the expected source field shows.
  station.callsign = "DL1 X/&=+";
  EXPECT_EQ(SidsRequestBody(station, 99901, kT0, UpperHex(frame), "qb2decode 0.4"),
            "noradID=99901&source=DL1+X%2F%26%3D%2B&timestamp=2026-12-14T10%3A56%3A02.800Z"
            "&frame=86A24040404060B4A26E9684406103F0100201C0DB&locator=longLat&longitude=11.5755W"
            "&latitude=48.1375N&version=qb2decode+0.4");
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // kT0 ends in .800, so adding 199 still gives .999, and adding 200 carries into the next whole
  // second.
  for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{kT0, "2026-12-14T10:56:02.800Z"},
                        Case{kT0 + 199, "2026-12-14T10:56:02.999Z"}, Case{kT0 + 200, "2026-12-14T10:56:03.000Z"}}) {
    EXPECT_EQ(SidsTimestamp(c.ms), c.text);
  }
  // Degrees are rounded to four decimals before the hemisphere is chosen: -179.99999 becomes
  // 180.0000W, and -0.00001 rounds to zero, which counts as N.
  EXPECT_EQ(SidsLongitude(12.34564), "12.3456E");
  EXPECT_EQ(SidsLongitude(-179.99999), "180.0000W");
  EXPECT_EQ(SidsLatitude(-45.6789), "45.6789S");
  EXPECT_EQ(SidsLatitude(-0.00001), "0.0000N");
  // Unreserved characters pass through unchanged, the space becomes +, and é is written as its two
  // UTF-8 bytes in upper-case percent form.
  EXPECT_EQ(FormEncoded("aZ09-._~ é"), "aZ09-._~+%C3%A9");
  // Scheme, port and path are dropped; an IPv6 host keeps its brackets.
  EXPECT_EQ(ServerName("https://db.example.org:8443/api/telemetry/"), "db.example.org");
  EXPECT_EQ(ServerName("http://[::1]:80/x"), "[::1]");
}

TEST(Sids, OnlyTheSatellitesFramesAreTheirs) {
  struct Case {
    std::string_view call;
    int ssid;
    int satellite;
  };
  // " ZQ7KE" maps to 3 just like "ZQ7KE", so where the space padding falls does not matter. SSID
  // 1, an unknown last letter, a foreign call and a short prefix all give -1.
  for (const Case& c : {Case{"ZQ7KB", 0, 0}, Case{"ZQ7KC", 0, 1}, Case{"ZQ7KD", 0, 2}, Case{"ZQ7KE", 0, 3},
                        Case{" ZQ7KE", 0, 3}, Case{"ZQ7KB", 1, -1}, Case{"ZQ7KF", 0, -1}, Case{"DL0ABC", 0, -1},
                        Case{"ZQ7K", 0, -1}}) {
    EXPECT_EQ(SatelliteOfFrame(Frame(c.call, 1, c.ssid)), c.satellite) << c.call << "-" << c.ssid;
  }
  // Thirteen bytes, one fewer than the two 7-byte addresses Ax25Frame writes.
  EXPECT_EQ(SatelliteOfFrame(Bytes(13, 0x40)), -1);
}

TEST(Sids, ScannerTakesTheStampOfEachFrame) {
  test::KissLogBuilder b;
  b.sat("ZQ7KB", {1});                          // no stamp yet
  b.meta("2026-12-14 10:56:02 UTC;x");
  b.sat("ZQ7KC", {2});
  b.sat("DL0ABC", {3});                         // another station's
  b.raw({0x01, 0x02, 0xC0});                    // stray bytes drop up to the next FEND
  b.frame({kMetadataType, 0, 0, 0x01, 0xA2, 0x8C, 0x6B, 0x5E, 0xF0});  // binary milliseconds
  b.sat("ZQ7KE", {0xC0});
  const Bytes log = b.bytes();
  // Feeding one byte at a time, seven at a time, or the whole log at once must give the same three
  // frames.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, log.size()}) {
    KissFrameScanner scanner;
    std::vector<std::pair<int, std::optional<std::int64_t>>> found;
    for (std::size_t at = 0; at < log.size(); at += piece) {
      scanner.Feed(std::span(log).subspan(at, std::min(piece, log.size() - at)),
                   [&](const FoundFrame& f) { found.emplace_back(f.satellite, f.milliseconds); });
    }
    // Only satellite frames are reported; the other station's frame, the metadata records and the
    // stray bytes are not. A frame before any stamp gets no milliseconds, and the binary record is
    // read big-endian.
    ASSERT_EQ(found.size(), 3U) << piece;
    EXPECT_EQ(found[0], std::make_pair(0, std::optional<std::int64_t>()));
    EXPECT_EQ(found[1], std::make_pair(1, std::optional<std::int64_t>(1797245762000)));
    EXPECT_EQ(found[2], std::make_pair(3, std::optional<std::int64_t>(0x01A28C6B5EF0LL)));
  }
}

// A reception hands its recorded bytes over already cut into frames: read so,
// they give what the same bytes read as a stream give, however the frames
// come in chunks.
TEST(Sids, WholeFramesGiveWhatTheStreamGives) {
  // Changing a destination byte and the type byte to escape characters makes both the frame's head
  // and its type go through unescaping.
  Bytes escapedHead = test::Ax25Frame("ZQ7KD", 0, {1, 2});
  escapedHead[1] = 0xC0;  // a destination byte that is escaped
  Bytes escapedType = test::Ax25Frame("ZQ7KB", 0, {3});
  escapedType[0] = FESC;
  test::KissLogBuilder b;
  b.sat("ZQ7KB", {1, 0xC0, 0xDB});               // no stamp yet; escapes in the information
  b.meta("2026-12-14 10:56:02 UTC");
  b.sat("ZQ7KC", {2});
  b.meta("2026-12-14 10:56:02 UTC");             // the same record again
  b.sat("DL0ABC", {3});                          // another station's
  b.frame(escapedHead);
  b.meta("2026-12-14 10:56:03 UTC;\xC0");        // an escape in the record
  b.sat("ZQ7KE", {4});
  b.meta("not a time");                          // no time of receipt from here on
  b.sat("ZQ7KB", {5});
  b.frame({0x00, 0x01, 0x02});                   // too short for addresses
  b.frame(escapedType);
  b.frame({kMetadataType, 0, 0, 0x01, 0xA2, 0x8C, 0x6B, 0x5E, 0xF0});  // binary milliseconds
  b.sat("ZQ7KC", {6}, 1);                        // SSID 1: not the satellite
  b.sat("ZQ7KE", {0xC0});
  const Bytes log = b.bytes();
  using Found = std::tuple<int, std::optional<std::int64_t>, Bytes>;
  std::vector<Found> stream;
  KissFrameScanner streamScanner;
  streamScanner.Feed(log, [&](const FoundFrame& f) {
    stream.emplace_back(f.satellite, f.milliseconds, Bytes(f.ax25.begin(), f.ax25.end()));
  });
  ASSERT_EQ(stream.size(), 7U);
  // Each builder frame is its own FEND ... FEND, so searching from at+1 skips the opening FEND and
  // finds the closing one; ends holds the offset just past it. For a first frame whose closing
  // FEND is at k, that offset is k+1.
  std::vector<std::uint32_t> ends;  // each frame is C0 ... C0 of its own
  for (std::size_t at = 0; at < log.size();) {
    at = static_cast<std::size_t>(std::find(log.begin() + static_cast<long>(at) + 1, log.end(), FEND) - log.begin()) + 1;
    ends.push_back(static_cast<std::uint32_t>(at));
  }
  // Whole frames are handed over one at a time, three at a time, or all in one chunk.
  for (const std::size_t framesAChunk : {std::size_t{1}, std::size_t{3}, ends.size()}) {
    KissFrameScanner scanner;
    std::vector<Found> found;
    std::uint32_t chunkStart = 0;
    for (std::size_t first = 0; first < ends.size(); first += framesAChunk) {
      const std::size_t last = std::min(ends.size(), first + framesAChunk);
      std::vector<std::uint32_t> chunkEnds;
      // The ends of a chunk are given relative to the chunk's start, not to the log.
      for (std::size_t k = first; k < last; ++k) chunkEnds.push_back(ends[k] - chunkStart);
      scanner.FeedWholeFrames(std::span(log).subspan(chunkStart, ends[last - 1] - chunkStart), chunkEnds,
                              [&](const FoundFrame& f) {
                                found.emplace_back(f.satellite, f.milliseconds, Bytes(f.ax25.begin(), f.ax25.end()));
                              });
      chunkStart = ends[last - 1];
    }
    EXPECT_EQ(found, stream) << framesAChunk;
    // The frame count must match as well as the frames found.
    EXPECT_EQ(scanner.Frames(), streamScanner.Frames()) << framesAChunk;
  }
}

class StationSettingsTest : public test::TempFolderTest {
 protected:
  StationSettingsTest() : TempFolderTest("qb2-station-") {}
};

TEST_F(StationSettingsTest, CallsignPositionAndNumbersAreChecked) {
  struct Case {
    std::string text;
    std::string error;  // empty: loads
  };
  const std::string good = "[Station]\nCallsign=N0CALL\nLatitude=48.1375\nLongitude=-11.5755\n";
  // The cases cover a comment line, lower-case section and key names, spaces around =, CRLF, the
  // bounds -90 and 180 (accepted), 91 and a decimal comma (refused), a negative NORAD number, and
  // keys placed under another section.
  const std::vector<Case> cases = {
      {good + "[NORAD]\nQB-2A=99901\nqb-2b = 99902\n", ""},
      {"; comment\n[station]\ncallsign = N0CALL\r\nlatitude=-90\nlongitude=180\n", ""},
      {"[Station]\nLatitude=1\nLongitude=2\n", "gives no Callsign in [Station]"},
      {"[Station]\nCallsign=N0CALL\nLongitude=2\n", "gives no Latitude in [Station]"},
      {"[Station]\nCallsign=N0CALL\nLatitude=1\n", "gives no Longitude in [Station]"},
      {"[Station]\nCallsign=N0CALL\nLatitude=91\nLongitude=2\n", "the Latitude '91' is not a number of degrees"},
      {"[Station]\nCallsign=N0CALL\nLatitude=1\nLongitude=12,5\n", "the Longitude '12,5' is not a number"},
      {good + "[NORAD]\nQB-2C=-4\n", "the NORAD number of QB-2C is not a positive whole number: '-4'"},
      {"[Other]\nCallsign=N0CALL\nLatitude=1\nLongitude=2\n", "gives no Callsign"},
  };
  for (const Case& c : cases) {
    std::ofstream(Path("station.ini")) << c.text;
    const Result<StationSettings> s = LoadStationSettings(Path("station.ini"));
    EXPECT_EQ(s.ok, c.error.empty()) << c.text;
    if (!c.error.empty()) {
      // Only part of the error is checked: it must appear somewhere in OutcomeText.
      EXPECT_NE(OutcomeText(s).find(c.error), std::string::npos) << OutcomeText(s);
    }
  }
  std::ofstream(Path("station.ini")) << good + "[NORAD]\nQB-2B=99902\n";
  const Result<StationSettings> loaded = LoadStationSettings(Path("station.ini"));
  ASSERT_TRUE(loaded.ok);
  const StationSettings& s = loaded.value;
  EXPECT_EQ(s.callsign, "N0CALL");
  EXPECT_DOUBLE_EQ(s.latitude, 48.1375);
  EXPECT_DOUBLE_EQ(s.longitude, -11.5755);
  // QB-2A gets no number here, so its optional is empty; QB-2B is slot 1.
  EXPECT_FALSE(s.norad[0]);
  EXPECT_EQ(s.norad[1], 99902);
  EXPECT_NE(OutcomeText(LoadStationSettings(Path("none.ini"))).find("none.ini cannot be read"), std::string::npos);
}

TEST_F(FrameSharingTest, EveryFrameArrivesOnceInOrderWithItsFields) {
  // The default HttpReply has to count as accepted, since all 20 bodies are expected in
  // Accepted().
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  FrameSharing sharing(Settings({server.Url()}));
  ASSERT_TRUE(sharing.Start().ok);
  const auto bodies = OfferFrames(sharing, 20);
  // Another station's frame and a satellite without a NORAD number are not shared.
  sharing.Offer(3, kT0, Frame("ZQ7KE", 1));
  sharing.Offer(3, kT0, Frame("ZQ7KE", 2));
  const auto messages = FinishSharing(sharing);
  EXPECT_EQ(server.Accepted(), bodies);
  const auto requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].head.find("POST /api/telemetry/ HTTP/1.1"), std::string::npos);
  EXPECT_NE(requests[0].head.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  ASSERT_EQ(messages.size(), 1U);
  // Two frames of QB-2D give one message but a WithoutNorad count of 2, so the message is given
  // once per satellite, not once per frame.
  EXPECT_EQ(messages[0], "QB-2D has no NORAD number in station.ini; its frames are not shared");
  EXPECT_EQ(sharing.WithoutNorad(), 2);
  EXPECT_EQ(sharing.CountsText(0), "20 frames shared with 127.0.0.1, 0 waiting, 0 refused");
}

// Each way a server fails: the frames all arrive once, in order, and the
// outage is told when it begins and when it ends.
TEST_F(FrameSharingTest, FailuresAreTriedAgainWithoutLosingTheQueue) {
  struct Case {
    const char* name;
    std::function<HttpReply(int)> script;
    const char* reason;
    bool refusedOne = false;
    std::chrono::milliseconds minimumGap{0};  // between the first two requests
  };
  // Each script receives the index of the request, counting from 0; reason is the text expected in
  // the outage message.
  const std::vector<Case> cases = {
      {"first three fail", [](int n) { return n < 3 ? HttpReply{HttpReply::Kind::Answer, 500, "", "boom"} : HttpReply{}; },
       "HTTP 500: boom"},
      {"503 with Retry-After",
       [](int n) { return n == 0 ? HttpReply{HttpReply::Kind::Answer, 503, "Retry-After: 1\r\n", ""} : HttpReply{}; },
       "HTTP 503", false, 950ms},
      {"429 with Retry-After",
       [](int n) { return n == 0 ? HttpReply{HttpReply::Kind::Answer, 429, "Retry-After: 1\r\n", ""} : HttpReply{}; },
       "HTTP 429", false, 950ms},
      {"hangs past the timeout",
       [](int n) { return n == 1 ? HttpReply{HttpReply::Kind::Hang, 200, "", ""} : HttpReply{}; }, "Operation timed out"},
      {"closes before the answer",
       [](int n) { return n == 2 || n == 3 ? HttpReply{HttpReply::Kind::CloseBeforeStatus, 200, "", ""} : HttpReply{}; },
       "Empty reply from server"},
      {"400 for one frame",
       [](int n) { return n == 4 ? HttpReply{HttpReply::Kind::Answer, 400, "", "bad frame\nline"} : HttpReply{}; },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder so that no case starts with the spool or rejects file left by the case
    // before it.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    StandInServer server([&](int n, const HttpRequest&) { return c.script(n); });
    FrameSharing sharing(Settings({server.Url()}));
    ASSERT_TRUE(sharing.Start().ok);
    auto bodies = OfferFrames(sharing, 8);
    const auto messages = FinishSharing(sharing);
    // A 400 refuses only request 4: the frame is set aside rather than retried, and the newline in
    // the answer shows up as a space in both the rejects file and the message.
    if (c.refusedOne) {
      const std::string refused = bodies[4];
      bodies.erase(bodies.begin() + 4);
      EXPECT_EQ(server.Accepted(), bodies);
      EXPECT_EQ(sharing.CountsText(0), "7 frames shared with 127.0.0.1, 0 waiting, 1 refused");
      const std::string rejects = ReadText(Path(RejectsFileName(server.Url())));
      EXPECT_NE(rejects.find(" HTTP 400: bad frame line\nF "), std::string::npos) << rejects;
      EXPECT_NE(rejects.find(UpperHex(Frame("ZQ7KB", 4))), std::string::npos) << rejects;
      ASSERT_EQ(messages.size(), 1U);
      EXPECT_NE(messages[0].find("127.0.0.1 refused a frame (HTTP 400: bad frame line); it is set aside in"),
                std::string::npos);
      continue;
    }
    EXPECT_EQ(server.Accepted(), bodies);
    EXPECT_EQ(sharing.CountsText(0), "8 frames shared with 127.0.0.1, 0 waiting, 0 refused");
    // However many requests in a row fail (three in the first case), there is exactly one message
    // when the outage starts and one when it ends.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].rfind("cannot share frames with 127.0.0.1: ", 0), 0U) << messages[0];
    EXPECT_NE(messages[0].find(c.reason), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1].rfind("sharing with 127.0.0.1 again after ", 0), 0U) << messages[1];
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2U);
    // With Retry-After: 1 the second request must wait close to a second, even though the first
    // retry is set to 20 ms.
    EXPECT_GE(requests[1].at - requests[0].at, c.minimumGap);
  }
}

TEST_F(FrameSharingTest, AnAnswerCutOffAfterTheStatusCountsAsDelivered) {
  // The status of request 1 arrives before the connection closes, so exactly four requests may be
  // seen; a retry would add a fifth.
  StandInServer server([](int n, const HttpRequest&) {
    return n == 1 ? HttpReply{HttpReply::Kind::CloseMidBody, 200, "", "accepted"} : HttpReply{};
  });
  FrameSharing sharing(Settings({server.Url()}));
  ASSERT_TRUE(sharing.Start().ok);
  const auto bodies = OfferFrames(sharing, 4);
  FinishSharing(sharing);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4U);  // none sent twice
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(requests[i].body, bodies[i]);
  EXPECT_EQ(sharing.Counts(0).shared, 4);
}

// A server that is not there at all, then comes; and two servers, one of them down.
TEST_F(FrameSharingTest, AServerDownDelaysOnlyItself) {
  std::uint16_t port;
  {
    // The probe is destroyed at the end of this block, which leaves a port with nothing listening
    // on it; later reuses that port.
    StandInServer probe([](int, const HttpRequest&) { return HttpReply{}; });
    port = probe.Port();
  }
  StandInServer up([](int, const HttpRequest&) { return HttpReply{}; });
  const std::string downUrl = "http://127.0.0.1:" + std::to_string(port) + "/submit";
  FrameSharing sharing(Settings({downUrl, up.Url()}));
  ASSERT_TRUE(sharing.Start().ok);
  const auto bodies = OfferFrames(sharing, 10);
  // The server that is up receives all ten while all ten still wait for the one that is down, so
  // each server has its own queue.
  ASSERT_TRUE(up.WaitForAccepted(10, 10s));
  EXPECT_EQ(up.Accepted(), bodies);
  EXPECT_EQ(sharing.Counts(0).waiting, 10);
  // This server starts before FinishSharing, so the retries inside its 10 s wait reach it.
  StandInServer later([](int, const HttpRequest&) { return HttpReply{}; }, port);
  FinishSharing(sharing);
  EXPECT_EQ(later.Accepted(), bodies);
  EXPECT_EQ(sharing.CountsText(0), "10 frames shared with 127.0.0.1, 0 waiting, 0 refused");
}

// What waits survives the end of a run, in order; what was done is never sent again.
TEST_F(FrameSharingTest, TheSpoolResumesInOrderAfterARestart) {
  std::uint16_t port;
  std::vector<std::string> bodies;
  {
    // The first five requests succeed and every later one gets 503; the 300 ms finish wait then
    // ends with seven frames still waiting.
    StandInServer server([](int n, const HttpRequest&) {
      return n < 5 ? HttpReply{} : HttpReply{HttpReply::Kind::Answer, 503, "", ""};
    });
    port = server.Port();
    FrameSharing sharing(Settings({server.Url()}));
    ASSERT_TRUE(sharing.Start().ok);
    bodies = OfferFrames(sharing, 12);
    FinishSharing(sharing, 300ms);
    EXPECT_EQ(server.Accepted().size(), 5U);
    EXPECT_EQ(sharing.Counts(0).waiting, 7);
    // A frame offered after the senders ended still goes into the spool.
    const auto more = OfferFrames(sharing, 1, 12);
    bodies.push_back(more[0]);
  }
  // A server on the same port gives the same URL, which the spool requires. The new run finds 7 +
  // 1 waiting and sends only frames 5..12, in their order.
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; }, port);
  FrameSharing sharing(Settings({server.Url()}));
  ASSERT_TRUE(sharing.Start().ok);
  EXPECT_EQ(sharing.Counts(0).waiting, 8);
  FinishSharing(sharing);
  EXPECT_EQ(server.Accepted(), std::vector<std::string>(bodies.begin() + 5, bodies.end()));
}

// A spool cut off in the middle of a line (a crash) loses that line only.
TEST_F(FrameSharingTest, ACutOffLineOfTheSpoolIsDropped) {
  const std::string url = "http://127.0.0.1:9/x";
  const std::string path = Path("spool");
  {
    ShareSpool spool;
    ASSERT_TRUE(spool.Open(path, url, false).ok);
    std::string lines;
    for (int i = 0; i < 3; ++i) lines += SpoolLine({static_cast<std::uint64_t>(i), kT0 + i, 99901, "C0FFEE"});
    bool full = false;
    ASSERT_TRUE(spool.Append(lines, 3, full).ok);
    // After reopening, the spool reports 2 waiting with key 1 as the oldest, so this MarkDone left
    // entry 0 done.
    ASSERT_TRUE(spool.MarkDone(false).ok);
  }
  const std::string whole = ReadText(path);
  // The URL in its first line may carry an access key: the file is the user's alone.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A line with no newline at the end. Reopening with true drops it and puts the file back to
  // exactly its earlier bytes.
  std::ofstream(path, std::ios::app) << "F 0000000000000009 17972457";
  ShareSpool spool;
  ASSERT_TRUE(spool.Open(path, url, true).ok);
  EXPECT_EQ(spool.Waiting(), 2);
  EXPECT_EQ(ReadText(path), whole);
  EXPECT_TRUE(spool.Contains(0));  // done, still known
  EXPECT_TRUE(spool.Contains(2));
  EXPECT_FALSE(spool.Contains(9));
  const auto found = spool.Oldest();
  const std::optional<SpoolEntry>& oldest = found.value;
  ASSERT_TRUE(found.ok && oldest);
  EXPECT_EQ(oldest->key, 1U);
  EXPECT_EQ(oldest->milliseconds, kT0 + 1);
  // Another program sharing with the same server is kept out.
  ShareSpool second;
  // While the first spool is open, the lock is reported. Once it is closed, the same Open gets as
  // far as the URL check instead.
  EXPECT_EQ(second.Open(path, url, false).reason, "is in use by another program sharing with the same server");
  // A spool is for its server only.
  spool.Close();
  EXPECT_EQ(second.Open(path, "http://other/", false).reason, "holds the frames for another server (" + url + ")");
}

// Done entries are compacted away: the spool stays small however many frames pass.
TEST_F(FrameSharingTest, TheSpoolStaysSmall) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  FrameSharing sharing(Settings({server.Url()}));
  ASSERT_TRUE(sharing.Start().ok);
  std::int64_t largest = 0;
  // 24 rounds of 500 frames; each round waits until the server has all of them, then samples the
  // spool's size.
  constexpr int kFrames = 12000;
  // Entries of about 500 bytes: 6 MB if nothing were ever dropped.
  for (int i = 0; i < kFrames; i += 500) {
    for (int k = i; k < i + 500; ++k) {
      Bytes frame = Frame("ZQ7KB", k);
      // Padding to 220 bytes gives about 440 hex characters, which makes entries of roughly 500
      // bytes.
      frame.resize(220, 0x55);
      sharing.Offer(0, kT0 + k * 1000, frame);
    }
    sharing.Flush();
    ASSERT_TRUE(server.WaitForAccepted(static_cast<std::size_t>(i + 500), 30s));
    largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(std::filesystem::file_size(sharing.SpoolPath(0))));
  }
  FinishSharing(sharing);
  EXPECT_EQ(server.Accepted().size(), static_cast<std::size_t>(kFrames));
  // The bound allows 2 MiB, plus 19 bytes for each frame, plus one round of 500 entries at 500
  // bytes.
  EXPECT_LT(largest, 2 * 1024 * 1024 + kFrames * 19 + 500 * 500);
}

// Sharing the same frames again (a log shared twice) sends none of them twice.
TEST_F(FrameSharingTest, KnownFramesAreNotQueuedAgain) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  for (int run = 0; run < 2; ++run) {
    // skipKnown is on in both runs; the second run counts all five as known, and the server
    // receives five bodies in total.
    FrameSharing sharing(Settings({server.Url()}, true));
    ASSERT_TRUE(sharing.Start().ok);
    OfferFrames(sharing, 5);
    FinishSharing(sharing);
    EXPECT_EQ(sharing.Counts(0).known, run == 0 ? 0 : 5);
  }
  EXPECT_EQ(server.Accepted().size(), 5U);
}

// A frame recorded and not yet spooled when the program was killed: a live
// start with the recordings to append to queues what they hold and the spool
// does not know, in order, before the first live frame; a start after that
// finds nothing new.
TEST_F(FrameSharingTest, ALiveStartQueuesWhatTheRecordingHoldsAndTheSpoolMisses) {
  StandInServer server([](int, const HttpRequest&) { return HttpReply{}; });
  // The text stamps of the recording hold whole seconds, so kT0's .800 is cut away here.
  const std::int64_t stamped = kT0 / 1000 * 1000;  // the stamps hold whole seconds
  test::KissLogBuilder recording;
  for (int i = 0; i < 5; ++i) {
    // Each stamp at 10:56:02..06 is followed by frame i, whose info matches Frame("ZQ7KB", i).
    recording.meta("2026-12-14 10:56:0" + std::to_string(2 + i) + " UTC").sat("ZQ7KB", {0x10, static_cast<std::uint8_t>(i), 0, 0xC0, 0xDB});
  }
  const std::string path = Path("qb2-20261214.kss");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(recording.bytes().data()),
              static_cast<std::streamsize>(recording.bytes().size()));
  }
  {
    // The run killed: frames 0 and 1 spooled (and delivered) of the five recorded.
    FrameSharing sharing(Settings({server.Url()}));
    ASSERT_TRUE(sharing.Start().ok);
    // The last argument gives each frame the stamp the recording holds. The catch-up below, run on
    // the same recording, then queues only frames 2..4.
    for (int i = 0; i < 2; ++i) sharing.Offer(0, kT0 + i * 1000, Frame("ZQ7KB", i), stamped + i * 1000);
    FinishSharing(sharing);
  }
  ASSERT_EQ(server.Accepted().size(), 2U);
  std::vector<std::string> expected = server.Accepted();
  for (int i = 2; i < 5; ++i) expected.push_back(Body(0, stamped + i * 1000, Frame("ZQ7KB", i)));
  // The live frame must arrive after the three caught-up frames.
  expected.push_back(Body(0, kT0 + 9000, Frame("ZQ7KB", 9)));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ShareSettings settings = Settings({server.Url()});
    // A catch-up file that does not exist is not an error, because Start still succeeds.
    settings.catchUp = {Path("qb2-20261213.kss"), path};  // yesterday's is not there
    FrameSharing sharing(settings);
    ASSERT_TRUE(sharing.Start().ok);
    if (run == 0) sharing.Offer(0, kT0 + 9000, Frame("ZQ7KB", 9));  // live
    const auto messages = FinishSharing(sharing);
    EXPECT_EQ(server.Accepted(), expected);
    EXPECT_EQ(messages, run == 0 ? std::vector<std::string>{"3 frames recorded in " + path +
                                                            " and not queued before are queued now"}
                                 : std::vector<std::string>{});
    // Run 0 shares 3 caught-up frames plus 1 live frame; run 1 finds nothing to share and gives no
    // message.
    EXPECT_EQ(sharing.Counts(0).shared, run == 0 ? 4 : 0);
  }
}

}  // namespace
}  // namespace qb2
