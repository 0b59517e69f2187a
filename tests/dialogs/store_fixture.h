// Message stores and channel archives for the dialog tests, written by the Python writers of
// tools/ from the documented layouts rather than by the program's own record classes, so a
// layout fault on either side shows when the program reads them.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "comms/hex_codec.h"
#include "tests/test_util.h"

namespace dh::test {

// One 220-byte message record as the writer builds it.
struct StoredMessage {
  std::string sender;
  std::string time = "23 11 14 10 20 30";
  int dcs = 0, type = 0, extra = 0, status = 0, source = 0, battery = 0, signal = 0;
  std::string data;            // the data bytes (text or 8-bit)
  std::optional<int> length;   // the stored data length, when not the data's size
  bool deleted = false;        // the record's place is marked deleted
};

// One 5,036-byte long-message record.
struct LongMessage {
  std::string name, text;
  int battery = 0, signal = 0;
};

// A JSON string of bytes taken as Latin-1 characters, which the writer turns back into the
// same bytes.
inline std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Runs a writer of tools/ with its arguments; a failing writer fails the test.
inline void RunFixtureWriter(const std::string& tool, const std::string& args) {
  const std::string cmd = "/usr/bin/python3 " DH_SOURCE_DIR "/tools/" + tool + " " + args + " 2>&1";
  int status = -1;
  const std::string out = RunCommand(cmd, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
}

inline void WriteStoreFile(const std::string& path, const std::string& kind, const std::vector<std::string>& records) {
  std::string stores = "{\"files\": [{\"kind\": \"" + kind + "\", \"path\": " + JsonText(path) + ", \"records\": [";
  for (size_t i = 0; i < records.size(); ++i) stores += (i ? ",\n" : "\n") + records[i];
  stores += "]}]}\n";
  WriteFileBytes(path + ".stores.json", stores);
  RunFixtureWriter("record_store_writer.py", "'" + path + ".stores.json'");
  std::remove((path + ".stores.json").c_str());
}

// Writes the store file `path` with these records in this order (replacing the file).
inline void WriteMessageStore(const std::string& path, const std::vector<StoredMessage>& messages) {
  std::vector<std::string> records;
  records.reserve(messages.size());
  for (const StoredMessage& m : messages) {
    std::string r = "{\"sender\": " + JsonText(m.sender) + ", \"time\": " + JsonText(m.time) +
                    ", \"dcs\": " + std::to_string(m.dcs) + ", \"type\": " + std::to_string(m.type) +
                    ", \"extra\": " + std::to_string(m.extra) + ", \"status\": " + std::to_string(m.status) +
                    ", \"source\": " + std::to_string(m.source) + ", \"battery\": " + std::to_string(m.battery) +
                    ", \"signal\": " + std::to_string(m.signal) + ", \"hex\": \"" + CHexCodec::BytesToHex(reinterpret_cast<const uint8_t*>(m.data.data()), m.data.size()) + "\"";
    if (m.length) r += ", \"length\": " + std::to_string(*m.length);
    if (m.deleted) r += ", \"deleted\": true";
    records.push_back(r + "}");
  }
  WriteStoreFile(path, "sms", records);
}

inline void WriteLongMessageStore(const std::string& path, const std::vector<LongMessage>& messages) {
  std::vector<std::string> records;
  for (const LongMessage& m : messages)
    records.push_back("{\"name\": " + JsonText(m.name) + ", \"text\": " + JsonText(m.text) +
                      ", \"battery\": " + std::to_string(m.battery) + ", \"signal\": " + std::to_string(m.signal) + "}");
  WriteStoreFile(path, "long", records);
}

// A channel's header (start, interval, 16-bit data) and status series of `words` zero
// words with the mask set over each {first, count, mask} range.
struct StatusRange {
  int64_t first, count;
  int mask;
};
inline void WriteChannelArchive(const std::string& folder, char letter, int number, int channel, int64_t start,
                                int interval, int64_t words, const std::vector<StatusRange>& set = {}) {
  std::string args = "channel '" + folder + "' " + std::string(1, letter) + " " + std::to_string(number) + " " +
                     std::to_string(channel) + " --start " + std::to_string(start) + " --interval " +
                     std::to_string(interval) + " --words " + std::to_string(words);
  for (const StatusRange& r : set)
    args += " --set " + std::to_string(r.first) + ":" + std::to_string(r.count) + ":" + std::to_string(r.mask);
  RunFixtureWriter("container_writer.py", args);
}

}  // namespace dh::test
