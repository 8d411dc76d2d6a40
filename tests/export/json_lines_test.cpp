// The JSON Lines of qb2decode, read back with a JSON parser (Qt's).
#include "export/json_lines.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/decode_command.h"
#include "decoding/kiss_reader.h"
#include "decoding/log_file.h"
#include "kiss_log_builder.h"
#include "temp_folder_test.h"

namespace qb2 {
namespace {

using test::Block;
using test::KissLogBuilder;
using test::Payload;
using test::ValidPayload;

// Reads the whole file in binary, so "\r\n" survives, and splits it on `end`. Text after the last
// terminator is dropped, so an unterminated last line is lost and an empty file gives no lines.
std::vector<std::string> Lines(const std::string& path, std::string_view end) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  const std::string text = s.str();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t e; (e = text.find(end, start)) != std::string::npos; start = e + end.size()) {
    lines.push_back(text.substr(start, e - start));
  }
  return lines;
}

// Only fields followed by a ';' are returned, and text after the last ';' is ignored. A CSV line
// ending in ';' therefore yields the stamp plus one field per channel.
std::vector<std::string> Fields(const std::string& csvLine) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t e; (e = csvLine.find(';', start)) != std::string::npos; start = e + 1) {
    fields.push_back(csvLine.substr(start, e - start));
  }
  return fields;
}

// Failures are recorded with EXPECT so the test goes on; on bad input an empty object comes back,
// and its later lookups fail as missing keys.
QJsonObject Parse(const std::string& line) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << " in " << line;
  EXPECT_TRUE(doc.isObject()) << line;
  return doc.object();
}

class JsonLinesTest : public test::TempFolderTest {
 protected:
  JsonLinesTest() : TempFolderTest("qb2-json-") {}
  // Runs the decode command in-process with captured streams. Any text on the error stream fails
  // the test, and the exit code is returned for the caller to assert.
  int Decode(std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = RunDecodeCommand(args, ".", out, err);
    EXPECT_EQ(err.str(), "");
    return code;
  }
};

// The key list has one entry per channel, indexed by channel number. Channels without a key hold
// "", and the named keys must appear in exactly this order.
TEST(JsonKeys, OnePerDecodedChannelNamedAfterItsCaption) {
  const auto& keys = JsonChannelKeys();
  std::vector<std::string> named;
  for (const std::string& k : keys) {
    if (!k.empty()) named.push_back(k);
  }
  EXPECT_EQ(named, (std::vector<std::string>{
                       "primary_power_voltage", "primary_power_current", "dc_dc_converter_volts",
                       "dc_dc_converter_curr", "obc_power_volts", "obc_temperature", "rf_pa_temperature",
                       "command_tx_counts", "operation_mode", "cpu_reset_counts", "rx_agc_volts", "rf_forward_power",
                       "rf_reflected_power", "crc_check_result", "ax25_frame_rx_count", "instruction_forw",
                       "instruction_rx1", "instruction_exec1", "instruction_rx2", "instruction_exec2",
                       "downlink_rx_count", "downlink_tx_count", "intersat_rx_count", "intersat_tx_count",
                       "instruction_exec3", "write_flash_success", "telemetry_tx_rate", "instruction_exec4",
                       "reset_count_flash", "flash_enable", "power_on_mode", "i2c_sw_wd_switch", "i2c_reconnects",
                       "tc_sw_wd_switch", "tc_sw_wd_resets", "adc_sw_wd_switch", "adc_sw_wd_resets",
                       "temp_sw_wd_switch", "temp_sw_wd_resets", "intersat_sw_wd_switch", "intersat_sw_wd_resets",
                       "spi_sw_wd_switch", "spi_reconnects", "intersat_frequency", "flash_conf_flag",
                       "packet_counter", "cpu_aq_wd_switch", "cpu_freq_count_wd", "pl_sw_wd_switch",
                       "pl_sw_wd_resets", "satellite_68", "sw_version", "check_flag", "instruction_id"}));
  // The channels that get no key; an empty string at these indexes means no JSON member.
  for (int ch : {0, 10, 11, 16, 28, 30, 60}) EXPECT_EQ(keys[static_cast<std::size_t>(ch)], "") << ch;
}

// Every line of the sample pass parses; its values are the records' own
// doubles, and at two decimals the CSV's fields.
TEST_F(JsonLinesTest, SamplePassReadsBackToTheRecords) {
  const std::string csv = Path("pass.csv");
  const std::string json = Path("pass.json");
  // One run writes both the CSV and the JSON of every record, so the two can be compared line by
  // line.
  ASSERT_EQ(Decode({"--all-records", "--csv", csv, "--json", json, QB2_SAMPLE_PASS}), kExitOk);
  // Loads the same pass directly to get the records the decoder built, as the reference values.
  auto state = std::make_unique<DecodingState>();
  StartOpen(*state);
  NullLoadView view;
  ASSERT_TRUE(LoadKissFile(*state, QB2_SAMPLE_PASS, view).ok);

  const auto jsonLines = Lines(json, "\n");
  const auto csvLines = Lines(csv, "\r\n");
  // One JSON line per record; the CSV has one more line, its header.
  ASSERT_EQ(jsonLines.size(), static_cast<std::size_t>(state->recordCount));
  ASSERT_EQ(csvLines.size(), jsonLines.size() + 1);
  const auto& keys = JsonChannelKeys();
  const auto& catalogue = ChannelCatalogue();
  for (std::size_t r = 0; r < jsonLines.size(); ++r) {
    SCOPED_TRACE(r + 1);
    const QJsonObject o = Parse(jsonLines[r]);
    // recordTable is indexed from 1, so JSON line r is record r+1, and CSV line r+1 comes after
    // the header.
    const TelemetryRecord& record = state->recordTable[static_cast<int>(r) + 1];
    const auto fields = Fields(csvLines[r + 1]);
    ASSERT_EQ(fields.size(), 73u);
    // Three text members (stamp, time, satellite) plus one member per named channel.
    EXPECT_EQ(o.size(), 3 + 54);
    EXPECT_EQ(o.value("stamp").toString().toStdString(), fields[0]);
    // The time is built from the CSV stamp: its first 10 characters, "T", the 8 characters after
    // the blank, and "Z".
    EXPECT_EQ(o.value("time").toString().toStdString(),
              fields[0].substr(0, 10) + "T" + fields[0].substr(11, 8) + "Z");  // "2015-11-19 12:30:00 UTC"
    EXPECT_EQ(o.value("satellite").toString().toStdString(),
              std::string("QB-2") + static_cast<char>('A' + static_cast<int>(record.Values[68]) - 1));
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const std::string& key = keys[static_cast<std::size_t>(ch)];
      if (catalogue[static_cast<std::size_t>(ch)].rule.kind == RuleKind::Spare) continue;
      const QJsonValue v = o.value(QString::fromStdString(key));
      ASSERT_TRUE(v.isDouble()) << key;
      // Exact equality: the JSON numbers must read back to the very doubles in the record.
      EXPECT_EQ(v.toDouble(), record.Values[static_cast<std::size_t>(ch)]) << key;
      char twoDecimals[64];
      std::snprintf(twoDecimals, sizeof twoDecimals, "%.2f", v.toDouble());
      // The same value rounded with "%.2f" must match the CSV field text.
      EXPECT_EQ(twoDecimals, fields[static_cast<std::size_t>(ch) + 1]) << key;
    }
  }
}

// Stamps are ISO 8859-1 bytes: they come out as UTF-8, with JSON's escapes;
// a stamp without a date and time gives no time.
TEST_F(JsonLinesTest, StampsTimesAndSatellites) {
  // time and name are QJsonValue so a case can require a member that is present with the value
  // null; a missing member would read as undefined and fail.
  struct Case {
    std::string stamp;
    int satellite;  // channel 68
    QString jsonStamp;
    QJsonValue time;
    QJsonValue name;
  } cases[] = {
      {"2015-11-19 12:30:05 UTC", 1, "2015-11-19 12:30:05 UTC", QString("2015-11-19T12:30:05Z"), QString("QB-2A")},
      {"2015-11-19 12:30:05", 2, "2015-11-19 12:30:05", QString("2015-11-19T12:30:05Z"), QString("QB-2B")},
      {"Z\xFCrich \"Nord\" \\ 12:30", 3, QString::fromUtf8("Z\xC3\xBCrich \"Nord\" \\ 12:30"), QJsonValue::Null,
       QString("QB-2C")},
      {std::string("tab\tbell\x07nul") + '\0' + "end", 4, QString::fromLatin1("tab\tbell\x07nul\0end", 16),
       QJsonValue::Null, QString("QB-2D")},
      {"2015-11-19 25:00:00 UTC", 5, "2015-11-19 25:00:00 UTC", QJsonValue::Null, QJsonValue::Null},
  };
  KissLogBuilder b;
  for (const Case& c : cases) {
    b.meta(c.stamp);
    Payload p = ValidPayload();
    // Puts the case's satellite number in the high four bits of payload byte 37; the check on
    // satellite_68 reads it back.
    p[37] = static_cast<std::uint8_t>(c.satellite << 4 | 0x07);
    b.sat("ZQ7KB", Block(p));
  }
  const test::Bytes& bytes = b.bytes();
  std::ofstream(Path("s.kss"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Without --all-records, each of the five blocks must still give one line.
  ASSERT_EQ(Decode({"--json", Path("s.json"), Path("s.kss")}), kExitOk);
  const auto lines = Lines(Path("s.json"), "\n");
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    const QJsonObject o = Parse(lines[i]);
    EXPECT_EQ(o.value("stamp").toString(), cases[i].jsonStamp);
    EXPECT_EQ(o.value("time"), cases[i].time);
    EXPECT_EQ(o.value("satellite"), cases[i].name);
    EXPECT_EQ(o.value("satellite_68").toDouble(), cases[i].satellite);
  }
}

}  // namespace
}  // namespace qb2
