// FTP2 message files byte for byte, and their upload to a receiver on 127.0.0.1 over
// HTTP and HTTPS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "archive/ftp2_files.h"
#include "archive/ftp2_upload.h"
#include "core/scaling.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/run_steps.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;

// Two upper-case digits per byte, in order; the third place in the buffer is for the terminating
// zero.
std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char t[3];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02X", v);
    s += t;
  }
  return s;
}

// A scaled channel (type 0 in the record) of a logger with a 3/4 gain pair, slope 250
// and intercept -3,500, based and starting at midnight, built at 10:00, 15 minutes.
Ftp2ChannelRecord Record(std::span<const int16_t> samples, const std::vector<uint8_t>& interval,
                         const std::vector<uint8_t>& first) {
  Ftp2ChannelRecord r;
  // Three times of six bytes, each as second, minute, hour, day, month, year: the base at 0, the
  // build time at 9 and the first sample at 15. The interval takes bytes 6 to 8. The interval and
  // the first sample are filled in from the arguments below.
  const uint8_t fixed[15] = {0, 0, 0, 15, 11, 23, 0, 0, 0, 0, 0, 10, 15, 11, 23};
  std::copy(fixed, fixed + 15, r.bytes.begin());
  std::copy(interval.begin(), interval.end(), r.bytes.begin() + 6);
  std::copy(first.begin(), first.end(), r.bytes.begin() + 15);
  PutU16(&r.bytes[22], 3);
  PutU16(&r.bytes[24], 4);
  PutU16(&r.bytes[26], 250);
  PutU16(&r.bytes[28], uint16_t(-3500));
  r.bytes[40] = 0;
  r.samples = samples;
  return r;
}

// The first time is checked inside the header, while the name carries its own form of it. The
// samples are given as a range of the whole run, so the files of one case must join up without gap
// or overlap.
struct ExpectedFile {
  std::string name;
  std::vector<uint8_t> firstTime;  // header bytes 16..21
  size_t from, count;              // the samples it holds
};

// A new file starts at midnight or after 192 samples, whichever comes first. At 5 minutes, 192
// samples cover 960 minutes, so the second file begins at 16:00 with the remaining 8. From 23:00
// at 15 minutes, four samples fit before midnight. A first sample at second 15 gives a name ending
// in 01, while the header keeps the 15.
TEST(Ftp2Files, RowsSplitByDayAndBy192Values) {
  struct Case {
    const char* name;
    std::vector<uint8_t> interval;  // {s, m, h}
    std::vector<uint8_t> first;     // {s, m, h, d, mo, y}
    size_t samples;
    std::vector<ExpectedFile> files;
  } cases[] = {
      {"96 at 15 minutes", {0, 15, 0}, {0, 0, 0, 15, 11, 23}, 96,
       {{"FTP201234_231115000000_1.txt", {0, 0, 0, 15, 11, 23}, 0, 96}}},
      {"200 at 5 minutes", {0, 5, 0}, {0, 0, 0, 15, 11, 23}, 200,
       {{"FTP201234_231115000000_1.txt", {0, 0, 0, 15, 11, 23}, 0, 192},
        {"FTP201234_231115160000_1.txt", {0, 0, 16, 15, 11, 23}, 192, 8}}},
      {"across midnight", {0, 15, 0}, {0, 0, 23, 15, 11, 23}, 8,
       {{"FTP201234_231115230000_1.txt", {0, 0, 23, 15, 11, 23}, 0, 4},
        {"FTP201234_231116000000_1.txt", {0, 0, 0, 16, 11, 23}, 4, 4}}},
      {"first sample off the minute", {30, 0, 0}, {15, 0, 0, 15, 11, 23}, 2,
       {{"FTP201234_231115000001_1.txt", {15, 0, 0, 15, 11, 23}, 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<int16_t> samples(c.samples);
    // Each value differs from the others and the run starts below zero, so a shifted split or a
    // lost sign shows. The first is -50, which is sent as CEFF, low byte first.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(3 * int(i) - 50);
    // The record goes in the second of four places, which is why its slope and intercept are
    // expected in the second pair of bytes of their groups, with zeros for the others.
    const Ftp2ChannelRecord r = Record(samples, c.interval, c.first);
    EXPECT_EQ(WriteFtp2MessageFiles({nullptr, &r, nullptr, nullptr}, false, dir.path(), "1234567", "01234", "SN77", 1),
              int(c.files.size()));
    std::vector<std::string> names;
    for (const FoundFile& f : FindFiles(JoinPath(dir.path(), "*.txt"))) names.push_back(f.name);
    // Rules out extra files; the names themselves are proved below, where each expected file is
    // read by name.
    ASSERT_EQ(names.size(), c.files.size());
    for (const ExpectedFile& f : c.files) {
      SCOPED_TRACE(f.name);
      // Built field by field as 80 bytes. The times and the interval are those of the record,
      // moved up one place by the leading 12. The intercept -3500 is 0xF254, so it appears as 54
      // F2.
      std::vector<uint8_t> header = {12, 0, 0, 0, 15, 11, 23};
      header.insert(header.end(), c.interval.begin(), c.interval.end());
      header.insert(header.end(), {0, 0, 10, 15, 11, 23});
      header.insert(header.end(), f.firstTime.begin(), f.firstTime.end());
      header.insert(header.end(), {0, 2, 0, 0, 2, 0, 1, 0, 1, 0});         // 22..31
      header.insert(header.end(), {0, 0, 0xFA, 0, 0, 0, 0, 0});           // slopes
      header.insert(header.end(), {0, 0, 0x54, 0xF2, 0, 0, 0, 0});        // intercepts
      header.resize(64, 0);
      // Length of the samples in bytes, low byte first: 96 samples give 192, or C0 00, and 192
      // give 384, or 80 01.
      header.push_back(uint8_t(2 * f.count));
      header.push_back(uint8_t(2 * f.count >> 8));
      header.resize(76, 0);
      header.insert(header.end(), {0x60, 0, 0, 0});
      ASSERT_EQ(header.size(), 80u);
      std::string values;
      for (size_t i = f.from; i < f.from + f.count; ++i)
        values += Hex({uint8_t(samples[i]), uint8_t(uint16_t(samples[i]) >> 8)});
      // The text heading is followed by the header and samples as hex digits, two per byte. The
      // samples go out as they were given, without the gain pair or the slope applied.
      EXPECT_EQ(test::ReadFileBytes(dir / f.name),
                "**DATA**01234**SN77**V4.84**TARVIK**06**00**00**_1234567" + Hex(header) + values);
    }
  }
}

// An empty number leaves nothing between the separators of the heading and nothing after FTP2 in
// the name. A slash would split the path, so the name has _ in its place, while the heading keeps
// the number as it was typed.
TEST(Ftp2Files, NameAndHeadingFromTheTelephoneNumber) {
  struct Case {
    const char* telephone;
    const char* name;
    const char* heading;
  } cases[] = {
      {"01234", "FTP201234_231115000000_1.txt", "**DATA**01234**SN77**"},
      {"", "FTP2_231115000000_1.txt", "**DATA****SN77**"},
      {"0/12", "FTP20_12_231115000000_1.txt", "**DATA**0/12**SN77**"},
  };
  const std::vector<int16_t> samples = {1, 2, 3, 4};
  const Ftp2ChannelRecord r = Record(samples, {0, 15, 0}, {0, 0, 0, 15, 11, 23});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.telephone);
    TempDir dir;
    ASSERT_EQ(WriteFtp2MessageFiles({nullptr, &r, nullptr, nullptr}, false, dir.path(), "1234567", c.telephone, "SN77", 1),
              1);
    const std::vector<FoundFile> found = FindFiles(JoinPath(dir.path(), "*.txt"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, c.name);
    // A search limited to position 0 returns 0 only if the file begins with the heading.
    EXPECT_EQ(test::ReadFileBytes(dir / c.name).rfind(c.heading, 0), 0u);
  }
}

TEST(Ftp2Files, ScaledValues) {
  struct Case {
    const char* name;
    int type;
    float gain, offset;
    int16_t slope, intercept;
    uint8_t channelType;
  } cases[] = {
      {"linear, thousandths", 2, 0.25f, -3.5f, 250, -3500, 1},
      {"too large for 16 bits", 2, 1000.0f, -1000.0f, 32767, -32768, 1},
      {"slope 0 is sent as 100", 6, 0.0f, 0.0f, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelScaling s;
    s.SetType(c.type);
    s.SetF32(Scl::kGain, c.gain);
    s.SetF32(Scl::kOffset, c.offset);
    Ftp2ChannelRecord r;
    // Starts at 1 so that the last case can show it being set to 0.
    r.bytes[Ftp2ChannelRecord::kChannelType] = 1;
    ScaleFtp2Value(s, r);
    EXPECT_EQ(r.Slope(), c.slope);
    EXPECT_EQ(r.Intercept(), c.intercept);
    EXPECT_EQ(r.ChannelType(), c.channelType);
  }
}

TEST(Ftp2Upload, ReceiverAddressAndAcceptance) {
  // The address is trimmed and put in lower case, then completed with whatever part of the
  // receiver's path it lacks. An address that already names a page is kept, apart from a trailing
  // slash. A blank one gives an empty result.
  EXPECT_EQ(Ftp2ReceiverUrl("HTTP://Data.Example/Brennark"), "http://data.example/brennark/httpmessagereceiver.html");
  EXPECT_EQ(Ftp2ReceiverUrl(" https://data.example/api/ "), "https://data.example/api/brennark/httpmessagereceiver.html");
  EXPECT_EQ(Ftp2ReceiverUrl("https://data.example/x/receive.aspx"), "https://data.example/x/receive.aspx");
  EXPECT_EQ(Ftp2ReceiverUrl("http://h:8080/brennark/httpmessagereceiver.html/"),
            "http://h:8080/brennark/httpmessagereceiver.html");
  EXPECT_EQ(Ftp2ReceiverUrl("   "), "");
  // Acceptance takes a success status and ok as a word of its own, in either case, near the start
  // of the body. In token and broken the letters are inside a word; in the long sentence the word
  // starts at offset 23.
  struct Reply {
    long status;
    const char* body;
    bool accepted;
  } replies[] = {
      {200, "ok", true},           {200, "OK stored", true}, {201, "saved: Ok.", true},
      {200, "not accepted", false}, {200, "token", false},    {200, "broken", false},
      {500, "ok", false},           {200, "the message was stored ok", false},  // past 20 characters
      {200, "<title>Token expired", false}, {200, "", false},
  };
  for (const Reply& r : replies) EXPECT_EQ(Ftp2ReplyAccepts(r.status, r.body), r.accepted) << r.body;
}

// The stand-in message receiver as a child process.
using Receiver = test::ScriptedHttpPeer;

using test::ClosedPort;

std::vector<uint8_t> ServerRecord(const std::string& address) {
  // The zero fill ends the address, because copy writes no terminator, and leaves the proxy fields
  // from byte 303 on at zero.
  std::vector<uint8_t> r(kServerRecordBytes, 0);
  address.copy(reinterpret_cast<char*>(r.data()), 302);
  return r;
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() : scope_(ctx_) {
    // The reply error text and the HTTP error log are both looked for in this folder, apart from
    // the message folder, so they are never taken for messages.
    ctx_.programFolder = program_.path();
    test::WriteFileBytes(folder_ / "FTP201234_231115000000_1.txt", "**DATA**one");
  }
  bool Kept() const { return PathExists(folder_ / "FTP201234_231115000000_1.txt"); }
  std::string ErrorText() const { return test::ReadFileBytes(program_ / kFtp2ReplyErrorFile); }
  bool HasErrorLog() const { return PathExists(program_ / kFtp2HttpErrorLog); }
  // One upload, the test's thread running the window's loop until it is done.
  int Upload(const std::vector<uint8_t>& record) {
    CFtp2Uploader up;
    up.SetTimeouts(2000, 2000);
    const std::string folder = folder_.path();
    // Stays empty until the callback runs, which keeps a failed upload, reported as 0, distinct
    // from one that is still going.
    std::optional<int> result;
    up.UploadFolder(0, record, &folder, [&](int r) { result = r; });
    EXPECT_TRUE(test::RunLoopUntil(ctx_, [&] { return result.has_value(); }));
    EXPECT_FALSE(up.Busy());
    // If the loop gave up waiting, -1 matches neither expected result, so the caller's check fails
    // too.
    return result.value_or(-1);
  }
  TempDir program_, folder_, work_;
  // The context must come before the scope that refers to it: members are destroyed in reverse
  // order, so the scope ends first.
  VirtualContext ctx_;
  ScopedContext scope_;
};

// Two kinds of failure leave different traces. A reply that does not accept the message has its
// body saved in the text error file; a missing reply is recorded in the HTTP error log. The
// message file is removed only on success. The cases that write a log come last, as the program
// folder is shared by all of them.
TEST_F(UploadTest, RepliesOverHttp) {
  struct Case {
    const char* name;
    std::string reply;
    int result;
    const char* errorText;  // the text error file, or null for none
    bool errorLog;
  } cases[] = {
      {"ok", "200 ok", 1, nullptr, false},
      {"OK stored", "200 OK stored", 1, nullptr, false},
      {"refused in words", "200 not accepted", 0, "not accepted", false},
      {"ok inside a word", "200 token", 0, "token", false},
      {"server error", "500 ok", 0, "ok", false},
      {"stall past the time-out", "stall 4", 0, nullptr, true},
      {"dropped connection", "drop", 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Receiver receiver(dir, {c.reply}, false);
    ASSERT_GT(receiver.port(), 0);
    // Written again for each case, since an accepted upload removes it.
    test::WriteFileBytes(folder_ / "FTP201234_231115000000_1.txt", "**DATA**one");
    EXPECT_EQ(Upload(ServerRecord("http://127.0.0.1:" + std::to_string(receiver.port()) + "/Brennark")), c.result);
    EXPECT_EQ(Kept(), c.result == 0);
    EXPECT_EQ(HasErrorLog(), c.errorLog);
    // The case before the stall leaves a text error file, so its absence there shows that an
    // upload clears the old one even when no reply arrives.
    if (c.errorText) EXPECT_EQ(ErrorText(), c.errorText);
    else EXPECT_FALSE(PathExists(program_ / kFtp2ReplyErrorFile));
    // Expected for the stall and the drop as well: the message did reach the receiver, and only
    // the answer was lost. The path is in lower case although the address was not.
    EXPECT_NE(receiver.Log().find(R"("path": "/brennark/httpmessagereceiver.html", "message": "**DATA**one")"),
              std::string::npos);
  }
}

// Each upload uses a new uploader, so the file left in the folder is all that carries the message
// over to the second try.
TEST_F(UploadTest, KeptFileGoesNextTime) {
  TempDir dir;
  Receiver receiver(dir, {"200 not accepted", "200 ok"}, false);
  const std::vector<uint8_t> record = ServerRecord("http://127.0.0.1:" + std::to_string(receiver.port()) + "/brennark");
  EXPECT_EQ(Upload(record), 0);
  EXPECT_TRUE(Kept());
  EXPECT_EQ(Upload(record), 1);
  EXPECT_FALSE(Kept());
  EXPECT_FALSE(PathExists(program_ / kFtp2ReplyErrorFile));  // cleared at the start of the upload
}

TEST_F(UploadTest, RefusedConnectionLogsNoProxySecret) {
  std::vector<uint8_t> record = ServerRecord("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/brennark");
  record[303] = 2;  // an explicit proxy with a login, which is not there either
  PutU32(&record[304], uint32_t(ClosedPort()));
  record[311] = 127;
  record[308] = 1;
  record[312] = 1;
  std::string("proxyuser").copy(reinterpret_cast<char*>(&record[313]), 20);
  std::string("s3cret-pw").copy(reinterpret_cast<char*>(&record[364]), 20);
  EXPECT_EQ(Upload(record), 0);
  EXPECT_TRUE(Kept());
  const std::string log = test::ReadFileBytes(program_ / kFtp2HttpErrorLog);
  // Without this, an empty or absent log would pass the two searches below and prove nothing.
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find("proxyuser"), std::string::npos);
}

// A poster that answers each post only when the test lets it.
class HeldPoster : public IHttpPoster {
 public:
  // Shared by the test and the posters. The mutex guards both the count and the list, and the one
  // condition announces changes to either, so each waiter must check its own condition again on
  // waking.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int released = 0;
    std::vector<std::string> posted;
  };
  explicit HeldPoster(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  HttpReply PostForm(const std::string&, const std::string&, const std::string& value) override {
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->posted.push_back(value);
    gate_->changed.notify_all();
    // The place of this post in the list, read under the same lock that added it. The first post
    // goes on once one release has been given, the second after two. A release that comes before
    // its post is not lost, because the count keeps it.
    const size_t mine = gate_->posted.size();
    // Waiting gives up the lock, so the test can read the list and add a release while the post is
    // held.
    gate_->changed.wait(lock, [&] { return gate_->released >= int(mine); });
    return {true, 200, "ok"};
  }
  std::string LastErrorLog() const override { return ""; }

 private:
  std::shared_ptr<Gate> gate_;
};

// The posts run beside the window thread, one upload at a time: one asked for while
// another is out waits for it (an equal one is not queued twice), and each asker hears the
// result. The window's loop runs meanwhile.
TEST_F(UploadTest, OneUploadAtATimeAndTheNextAfterIt) {
  TempDir second;
  test::WriteFileBytes(second / "FTP201234_231115000000_2.txt", "**DATA**two");
  auto gate = std::make_shared<HeldPoster::Gate>();
  CFtp2Uploader up;
  // The factory holds its own share of the gate and passes it to each poster, so the posts of
  // separate uploads are counted together.
  up.SetClientFactory([gate](const HttpClientOptions&) { return std::unique_ptr<IHttpPoster>(new HeldPoster(gate)); });
  // Nothing is dialled here, as the held poster answers in place of a connection.
  const std::vector<uint8_t> record = ServerRecord("http://127.0.0.1:1/brennark");
  const std::string first = folder_.path(), next = second.path();
  std::vector<std::string> results;
  up.UploadFolder(0, record, &first, [&](int r) { results.push_back("first " + std::to_string(r)); });
  up.UploadFolder(0, record, &next, [&](int r) { results.push_back("next " + std::to_string(r)); });
  // The same record and folder as the request already waiting, so it joins that one, but its
  // callback must still be called.
  up.UploadFolder(0, record, &next, [&](int r) { results.push_back("next again " + std::to_string(r)); });
  EXPECT_TRUE(up.Busy());
  // Returns a copy made under the lock, as the posting thread may add to the list at the same
  // time.
  auto posted = [&gate] {
    std::lock_guard<std::mutex> lock(gate->mutex);
    return gate->posted;
  };
  auto release = [&gate] {
    std::lock_guard<std::mutex> lock(gate->mutex);
    ++gate->released;
    gate->changed.notify_all();
  };
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    // Waits on the gate rather than the loop, because the post starts on another thread. The limit
    // turns a post that never starts into a failed test instead of a hang.
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->posted.size() == 1; }));
  }
  // The first post is out: the loop runs, nothing else is sent, nothing is done.
  ctx_.Advance(1000);
  EXPECT_EQ(posted(), std::vector<std::string>{"**DATA**one"});
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(Kept());
  release();
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<std::string>{"first 1"});
  EXPECT_FALSE(Kept());
  // The first upload is finished, but the second request still counts as work.
  EXPECT_TRUE(up.Busy());
  release();
  // Two releases give three results, since the second post answers both of its askers.
  ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return results.size() == 3; }));
  EXPECT_EQ(results, (std::vector<std::string>{"first 1", "next 1", "next again 1"}));
  EXPECT_EQ(posted(), (std::vector<std::string>{"**DATA**one", "**DATA**two"}));
  EXPECT_FALSE(PathExists(second / "FTP201234_231115000000_2.txt"));
  EXPECT_FALSE(up.Busy());
}

// The same receiver is tried twice, and only the certificate setting changes between the tries, so
// the first failure must come from the check of the server.
TEST_F(UploadTest, HttpsVerifiesTheServer) {
  TempDir dir;
  Receiver receiver(dir, {"200 ok"}, true);
  ASSERT_GT(receiver.port(), 0);
  const std::vector<uint8_t> record = ServerRecord("https://127.0.0.1:" + std::to_string(receiver.port()) + "/data");
  // Without its certificate the throwaway server is not trusted.
  EXPECT_EQ(Upload(record), 0);
  EXPECT_TRUE(Kept());
  EXPECT_TRUE(HasErrorLog());
  // Set on the context after the first try; the next upload picks it up without any change to the
  // server record.
  ctx_.caFile = receiver.cert();
  EXPECT_EQ(Upload(record), 1);
  EXPECT_FALSE(Kept());
  EXPECT_NE(receiver.Log().find(R"("path": "/data/brennark/httpmessagereceiver.html")"), std::string::npos);
}

}  // namespace
}  // namespace dh
