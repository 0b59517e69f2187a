#include "dialogs/sms_reprocess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

#include "messages/sms_store.h"
#include "shell/call_list.h"
#include "tests/dialogs/store_fixture.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

class SmsReprocessTest : public test::ShellTest {
 protected:
  SmsReprocessTest() { std::filesystem::create_directory(archive_); }

  CallEntry* Logger(const std::string& id, const std::string& name, const std::string& sms, const std::string& phone) {
    CallEntry e;
    InitEntry(e);
    e.LoggerId = id;
    e.LoggerName = name;
    e.SmsNumber = sms;
    e.TelephoneNumber = phone;
    return list_.AppendEntry(e);
  }
  static test::StoredMessage Message(const std::string& text, uint8_t source, bool deleted = false) {
    test::StoredMessage m;
    m.sender = "0123456789";
    m.source = source;
    m.data = text;
    m.deleted = deleted;
    return m;
  }
  void Archive(const std::string& file, const std::vector<test::StoredMessage>& messages) {
    test::WriteMessageStore(archive_ + "/" + file, messages);
  }
  std::vector<SmsRecord> Pending() {
    std::vector<SmsRecord> out;
    CSmsStore store(kSmsPendingStoreName, dir_.path());
    SmsRecord r;
    for (int64_t p = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); p >= 0;
         p = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      out.push_back(r);
    return out;
  }

  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  std::string archive_ = Path("smsarchive");
};

TEST_F(SmsReprocessTest, ArchiveNamesFindTheirLogger) {
  Logger("1234001", "one", "", "");
  Logger("1234002", "two", "", "+44123456789");  // telephone number only
  Logger("1234003", "three", "0099456789", "");
  struct Case {
    std::string name;
    int digits;
    const char* id;  // null: no logger
  } cases[] = {
      {"0123456789", 6, "1234002"},  // the first entry ending in 456789
      {"ID-1234003", 6, "1234003"},
      {"SITE7", 6, nullptr},
      {"0099456789", 0, "1234003"},  // whole numbers
      {"0123456789", 0, nullptr},
      {"0123456789", -1, nullptr},
      {"", 6, nullptr},
  };
  for (const Case& c : cases) {
    const CallEntry* e = FindEntryForArchiveName(list_, c.name, c.digits);
    EXPECT_EQ(e ? e->LoggerId : std::string("-"), c.id ? std::string(c.id) : std::string("-")) << c.name << " " << c.digits;
  }
}

TEST_F(SmsReprocessTest, ListingKeepsCopiesAndSorts) {
  Logger("1234002", "Beta", "0123456789", "");
  Archive("0123456789.sms", {Message("a", 1)});
  Archive("ID-9999999.SMS", {Message("b", 1)});
  Archive("site7.sms", {Message("c", 1)});
  test::WriteFileBytes(archive_ + "/notes.txt", "x");
  std::vector<ArchiveFileRow> rows = ListArchiveFiles(archive_, list_, 6);
  ASSERT_EQ(rows.size(), 3u);
  auto names = [&] {
    std::string s;
    for (const ArchiveFileRow& r : rows) s += r.fileName + " ";
    return s;
  };
  EXPECT_EQ(names(), "0123456789.sms ID-9999999.SMS site7.sms ");
  ASSERT_TRUE(rows[0].entry.has_value());
  EXPECT_FALSE(rows[1].entry.has_value());
  // The rows hold copies: a rebuilt call list leaves them intact.
  list_.ClearMainList(false, true);
  EXPECT_EQ(rows[0].entry->LoggerName, "Beta");

  SortArchiveRows(rows, 0, 2);  // by the names' ends
  EXPECT_EQ(names(), "site7.sms 0123456789.sms ID-9999999.SMS ");
  SortArchiveRows(rows, 2, 2);
  EXPECT_EQ(rows[0].fileName, "0123456789.sms");  // rows without a logger stay last
  SortArchiveRows(rows, 1, 1);
  EXPECT_EQ(rows[0].fileName, "0123456789.sms");
}

TEST_F(SmsReprocessTest, MessagesGoBackMarkedReprocessed) {
  const test::StoredMessage uploaded = Message("up", 2 | kSmsSourceUploaded);
  const test::StoredMessage plain = Message("plain", 3);
  Archive("0123456789.sms", {uploaded, plain, plain});
  Archive("odd#name.sms", {Message("odd", 4)});
  const std::string before = test::ReadFileBytes(archive_ + "/0123456789.sms");

  std::vector<ArchiveFileRow> rows = ListArchiveFiles(archive_, list_, 6);
  for (ArchiveFileRow& r : rows) r.ticked = true;
  ReprocessResult result = ReprocessArchiveFiles(rows, archive_, false, dir_.path());
  EXPECT_EQ(result.added, 3);  // the repeated message once
  std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].Source(), 2 | kSmsSourceUploaded | kSmsSourceReprocessed);
  EXPECT_EQ(pending[1].Source(), 3 | kSmsSourceReprocessed);
  EXPECT_EQ(pending[2].Text(), "odd");  // opened by its own name
  // Otherwise byte for byte the archive's second record, whose source is its byte 58.
  std::string expect = before.substr((6 + 220) + 6, 220);
  expect[58] = char(3 | kSmsSourceReprocessed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pending[1].Bytes()), SmsRecord::Size()), expect);

  // Again, allowing upload: the same messages a second time, no longer marked uploaded.
  rows[1].ticked = false;
  result = ReprocessArchiveFiles(rows, archive_, true, dir_.path());
  EXPECT_EQ(result.added, 2);
  pending = Pending();
  ASSERT_EQ(pending.size(), 5u);
  EXPECT_EQ(pending[3].Source(), 2 | kSmsSourceReprocessed);
  EXPECT_EQ(test::ReadFileBytes(archive_ + "/0123456789.sms"), before);  // archives untouched
}

TEST_F(SmsReprocessTest, FillsDeletedSlotsAndMissingFilesAddNothing) {
  test::WriteMessageStore(Path(kSmsPendingStoreName), {Message("x1", 1), Message("x2", 1, true), Message("x3", 1)});
  const auto size = std::filesystem::file_size(Path(kSmsPendingStoreName));
  Archive("0123456789.sms", {Message("n1", 1), Message("n2", 1)});
  std::vector<ArchiveFileRow> rows{{std::nullopt, "0123456789.sms", true}, {std::nullopt, "gone.sms", true}};
  const ReprocessResult result = ReprocessArchiveFiles(rows, archive_, false, dir_.path());
  EXPECT_EQ(result.added, 2);
  EXPECT_EQ(result.filesRead, 2);
  const std::vector<SmsRecord> pending = Pending();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[1].Text(), "n1");  // into the deleted slot
  EXPECT_EQ(std::filesystem::file_size(Path(kSmsPendingStoreName)), size + 226);
}

// Reprocessing 20,000 messages into a store with deleted places, killed at random moments:
// the store stays a sound chain of whole records, the messages that were there are
// untouched, and the ones added are the first of the archive, each once.
TEST_F(SmsReprocessTest, KilledReprocessingLeavesEveryMessageOnce) {
  constexpr int kArchived = 20000, kStored = 300;
  constexpr size_t kSlot = 6 + SmsRecord::Size();
  std::vector<test::StoredMessage> stored, archived;
  for (int i = 0; i < kStored; ++i) stored.push_back(Message("old" + std::to_string(i), 1, i % 3 == 2));
  for (int i = 0; i < kArchived; ++i) archived.push_back(Message("m" + std::to_string(i), 2));
  const std::string storePath = Path(kSmsPendingStoreName);
  test::WriteMessageStore(storePath, stored);
  const std::string original = test::ReadFileBytes(storePath);
  Archive("0123456789.sms", archived);
  const std::vector<ArchiveFileRow> rows{{std::nullopt, "0123456789.sms", true}};

  // What was added, and that the rest is as it was; returns how many were added.
  // A kill can cut the record being appended short (the kernel stops a write at a page
  // boundary for a fatal signal); such a tail must be the start of a live record of this
  // length, and is closed off by the next write.
  auto check = [&](const std::string& what) -> int {
    const std::string now = test::ReadFileBytes(storePath);
    const size_t whole = now.size() / kSlot * kSlot;
    if (whole < original.size()) {
      ADD_FAILURE() << what << ": the store shrank to " << now.size();
      return -1;
    }
    const std::string torn = now.substr(whole);
    const std::string liveHeader("\0\0\xdc\0\0\0", 6);
    EXPECT_EQ(torn.substr(0, 6), liveHeader.substr(0, std::min<size_t>(torn.size(), 6))) << what;
    std::vector<int> added;
    for (size_t pos = 0; pos < whole; pos += kSlot) {
      const uint16_t state = uint16_t(uint8_t(now[pos]) | uint8_t(now[pos + 1]) << 8);
      const uint32_t length = uint32_t(uint8_t(now[pos + 2]) | uint8_t(now[pos + 3]) << 8 |
                                       uint8_t(now[pos + 4]) << 16 | uint8_t(now[pos + 5]) << 24);
      EXPECT_TRUE(state <= 1 && length == SmsRecord::Size()) << what << " at " << pos;
      const bool wasLive = pos < original.size() && original[pos] == 0;
      if (pos < original.size() && (wasLive || state != 0)) {
        // A deleted place written into takes its body first and its header last: a kill
        // between the two leaves it deleted, with a body that no read takes for a record.
        const size_t compared = wasLive ? kSlot : 6;
        EXPECT_EQ(now.compare(pos, compared, original, pos, compared), 0) << what << " at " << pos;
        continue;
      }
      EXPECT_EQ(state, 0) << what << " at " << pos;
      SmsRecord r;
      std::memcpy(r.Bytes(), now.data() + pos + 6, SmsRecord::Size());
      const std::string text = r.Text();
      EXPECT_EQ(text.substr(0, 1), "m") << what;
      added.push_back(std::atoi(text.c_str() + 1));
    }
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i], int(i)) << what << ": not the archive's order";
    EXPECT_EQ(Pending().size(), size_t(kStored - kStored / 3) + added.size()) << what;
    if (!torn.empty()) {
      // The next message stored goes behind the cut one, which stays out of every read.
      const size_t before = Pending().size();
      test::WriteMessageStore(Path("after.sms"), {Message("after", 1)});
      SmsRecord after;
      {
        CSmsStore one("after.sms", dir_.path());
        EXPECT_GE(one.LoadAndReadFirst(after.Bytes(), SmsRecord::Size()), 0);
      }
      CSmsStore store(kSmsPendingStoreName, dir_.path());
      EXPECT_EQ(store.AddOrReplace(after.Bytes(), SmsRecord::Size(), true), 1);
      const std::vector<SmsRecord> records = Pending();
      EXPECT_EQ(records.size(), before + 1) << what;
      if (!records.empty()) EXPECT_EQ(records.back().Text(), "after") << what;
    }
    return int(added.size());
  };

  test::WriteFileBytes(storePath, original);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReprocessArchiveFiles(rows, archive_, false, dir_.path()).added, kArchived);
  const long fullUs = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  EXPECT_EQ(check("complete"), kArchived);
  // As a kill leaves it: the deleted places filled, the first appended record cut short.
  test::WriteFileBytes(storePath, test::ReadFileBytes(storePath).substr(0, original.size() + 124));
  EXPECT_EQ(check("cut short"), kStored / 3);

  // Even rounds are killed anywhere from the start, odd ones once the first message has
  // been appended behind the old records: both filling the deleted places and appending.
  std::mt19937 rng(30);
  int partial = 0;
  for (int round = 0; round < 10; ++round) {
    test::WriteFileBytes(storePath, original);
    const pid_t child = ::fork();
    if (child == 0) {
      ReprocessArchiveFiles(rows, archive_, false, dir_.path());
      ::_exit(0);
    }
    if (round % 2) {
      std::error_code ec;
      for (int waited = 0; waited < 200000 && std::filesystem::file_size(storePath, ec) <= original.size(); ++waited)
        ::usleep(50);
      ::usleep(useconds_t(rng() % 20000));
    } else {
      ::usleep(useconds_t(rng() % unsigned(std::max(fullUs, 1000L))));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const int added = check("round " + std::to_string(round));
    if (added > 0 && added < kArchived) ++partial;
  }
  EXPECT_GE(partial, 4);  // the appending rounds at least
}

}  // namespace
}  // namespace dh
