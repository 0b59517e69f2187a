#include "messages/data_server_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <limits>
#include <random>

#include "comms/sms_services.h"
#include "core/record_file.h"
#include "platform/unattended.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "tests/messages/sms_test_env.h"
#include "tests/run_steps.h"

namespace dh {
namespace {

class RequestStateTest : public test::SmsStoreEnv {
 protected:
  std::string File() const { return CBrennarkRequestState(false).GetFileName(); }

  // A port slot of type 19 with this server address.
  void ServerPort(int slot, const std::string& address) {
    ConfigRecord& r = config_.GetRecord();
    r.SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, 19);
    r.SetText(cfg::kServers + cfg::kServerRecordSize * size_t(slot), 201, address);
  }

  int64_t LastId() {
    BrennarkRequestRecord r;
    EXPECT_TRUE(CBrennarkRequestState(false).Read(r));
    return r.LastMessageId;
  }

  // The save of a pending position, its syncs beside the window thread; meanwhile (before
  // the loop runs) does what the operator does then.
  void Save(ChannelMessageState& state, const std::function<void()>& meanwhile = {}) {
    bool saved = false;
    CBrennarkRequestState(false).SavePending(state, [&] { saved = true; });
    if (meanwhile) meanwhile();
    ASSERT_TRUE(test::RunLoopUntil(ctx_, [&] { return saved; }));
  }
};

// The older 20-byte form: 32-bit last id at 0, mode at 4, start id at 15.
std::string OlderForm(int32_t last, int32_t start, uint8_t mode) {
  std::string b(20, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  PutI32(p, last);
  p[4] = mode;
  p[5] = 7;   // begin day
  p[10] = 19; // end year
  PutI32(p + 15, start);
  p[19] = 0xAB;  // a reserved byte, carried over
  return b;
}

TEST_F(RequestStateTest, FileNameAndDefaults) {
  EXPECT_EQ(File(), DataPath("BRENNARKNorth_Site_1.000"));
  BrennarkRequestRecord r;
  EXPECT_TRUE(CBrennarkRequestState().Read(r));
  EXPECT_EQ(r.Mode, 0);
  EXPECT_EQ(r.LastMessageId, std::numeric_limits<int64_t>::max());

  ServerPort(3, "https://OldData.Example.NET/api");
  EXPECT_TRUE(PortUsesOlderDataServer(3));
  EXPECT_FALSE(PortUsesOlderDataServer(2));
  EXPECT_TRUE(PortUsesOlderDataServer(-1));
  EXPECT_TRUE(CBrennarkRequestState().Read(r));
  EXPECT_EQ(r.LastMessageId, 2146435072);
  // Disabled, or another port type: not an older-server port.
  config_.GetRecord().SetU8(cfg::kPortTable + 9 + 2, 20);
  EXPECT_FALSE(PortUsesOlderDataServer(-1));
  EXPECT_EQ(MaxMessageId(false), std::numeric_limits<int64_t>::max());
}

TEST_F(RequestStateTest, OlderFormIsConvertedAndWrittenBackWhole) {
  test::WriteFileBytes(File(), OlderForm(1234, 5000, 3));
  BrennarkRequestRecord r;
  std::string asRead;
  ASSERT_TRUE(CBrennarkRequestState(false).Read(r, &asRead));
  EXPECT_EQ(asRead.size(), 20u);
  EXPECT_EQ(r.LastMessageId, 1234);
  EXPECT_EQ(r.LowerMessageId, 5000);
  EXPECT_EQ(r.BlockStartId, 5000);
  EXPECT_EQ(r.Mode, 3);
  EXPECT_EQ(r.BeginDay, 7);
  EXPECT_EQ(r.EndYear, 19);
  ASSERT_TRUE(CBrennarkRequestState(false).Write(r));
  const std::string bytes = test::ReadFileBytes(File());
  ASSERT_EQ(bytes.size(), 44u);
  // Bytes 0-19 as they were, then the three 64-bit ids.
  EXPECT_EQ(bytes.substr(0, 20), OlderForm(1234, 5000, 3));
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(GetI32(p + 20), 1234);
  EXPECT_EQ(GetI32(p + 24), 0);
  EXPECT_EQ(GetI32(p + 28), 5000);
  EXPECT_EQ(GetI32(p + 36), 5000);

  // A negative older id is sign-extended.
  test::WriteFileBytes(File(), OlderForm(-1, -1, 0));
  EXPECT_EQ(LastId(), -1);
}

TEST_F(RequestStateTest, RecordRoundTripsEveryField) {
  BrennarkRequestRecord r;
  r.reserved0 = {1, 2, 3, 4};
  r.Mode = 4;
  r.BeginDay = 1, r.BeginMonth = 2, r.BeginYear = 3, r.EndDay = 4, r.EndMonth = 5, r.EndYear = 6;
  r.reserved11[8] = 9;
  r.LastMessageId = std::numeric_limits<int64_t>::min() + 5;
  r.LowerMessageId = -1;
  r.BlockStartId = 0x0102030405060708;
  const auto bytes = r.Encode();
  EXPECT_EQ(bytes[36], 0x08);  // little-endian
  EXPECT_EQ(bytes[43], 0x01);
  BrennarkRequestRecord back;
  ASSERT_TRUE(back.Decode(bytes.data(), bytes.size()));
  EXPECT_EQ(back.Encode(), bytes);
}

TEST_F(RequestStateTest, StatesOfOtherLengths) {
  struct Case {
    const char* what;
    size_t length;
    bool read;
  } cases[] = {{"30 bytes", 30, false}, {"45 bytes: its first 44", 45, true}, {"4 KB: its first 44", 4096, true},
               {"empty", 0, false}};
  for (const Case& c : cases) {
    test::WriteFileBytes(File(), std::string(c.length, '\x01'));
    BrennarkRequestRecord r;
    EXPECT_EQ(CBrennarkRequestState(false).Read(r), c.read) << c.what;
    if (c.read) EXPECT_EQ(r.LastMessageId, 0x0101010101010101) << c.what;
  }
  // No data folder.
  config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data_ / "gone");
  BrennarkRequestRecord r;
  EXPECT_FALSE(CBrennarkRequestState(false).Read(r));
}

TEST_F(RequestStateTest, FileLockedByAnotherProgramIsNeitherReadNorWritten) {
  BrennarkRequestRecord r;
  r.LastMessageId = 77;
  ASSERT_TRUE(CBrennarkRequestState(false).Write(r));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(File().c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_FALSE(CBrennarkRequestState(false).Read(r));
  r.LastMessageId = 88;
  EXPECT_FALSE(CBrennarkRequestState(false).Write(r));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(LastId(), 77);
}

TEST_F(RequestStateTest, KilledWriterLeavesOneWholeRecord) {
  std::mt19937 rng(26);
  for (int round = 0; round < 200; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      BrennarkRequestRecord r;
      for (int i = 0;; ++i) {
        r.LastMessageId = i % 2 ? 222 : 111;
        CBrennarkRequestState(false).Write(r);
      }
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    BrennarkRequestRecord r;
    if (!CBrennarkRequestState(false).Read(r)) {
      ADD_FAILURE() << "round " << round << ": not readable";
      break;
    }
    // Before the child's first write there may be no file yet: the default position.
    if (r.LastMessageId != std::numeric_limits<int64_t>::max()) {
      ASSERT_TRUE(r.LastMessageId == 111 || r.LastMessageId == 222) << round << ": " << r.LastMessageId;
    }
  }
}

TEST_F(RequestStateTest, PendingPositionBelongsToTheFetchingChannel) {
  BrennarkRequestRecord r;
  r.LastMessageId = 100;
  ASSERT_TRUE(CBrennarkRequestState(false).Write(r));

  ChannelMessageState x, y;
  std::string asRead;
  ASSERT_TRUE(CBrennarkRequestState(false).Read(r, &asRead));
  r.LastMessageId = 200;
  CBrennarkRequestState::SetPending(x, r, asRead);
  // Another port's processing ends first: it has nothing to save and leaves X's copy.
  Save(y);
  EXPECT_EQ(LastId(), 100);
  EXPECT_TRUE(x.serverPendingSet);
  Save(x);
  EXPECT_EQ(LastId(), 200);
  EXPECT_FALSE(x.serverPendingSet);

  // The operator moves the position between X's read and X's save: the operator wins.
  ASSERT_TRUE(CBrennarkRequestState(false).Read(r, &asRead));
  r.LastMessageId = 300;
  CBrennarkRequestState::SetPending(x, r, asRead);
  BrennarkRequestRecord dialog;
  ASSERT_TRUE(CBrennarkRequestState(false).Read(dialog));
  dialog.LastMessageId = -1;
  ASSERT_TRUE(CBrennarkRequestState(false).Write(dialog));
  Save(x);
  EXPECT_EQ(LastId(), -1);
  EXPECT_FALSE(x.serverPendingSet);

  // ... and while the stores of X's messages are synced.
  ASSERT_TRUE(CBrennarkRequestState(false).Read(r, &asRead));
  r.LastMessageId = 400;
  CBrennarkRequestState::SetPending(x, r, asRead);
  SmsRecord m;
  m.SetSender("+44123");
  {
    CRecordFileWrites writes;
    ASSERT_EQ(CSmsInboxStore(kSite, 2).AddRecord(m), 1);
    x.serverPendingStores = writes.Files();
  }
  Save(x, [] {
    BrennarkRequestRecord moved;
    ASSERT_TRUE(CBrennarkRequestState(false).Read(moved));
    moved.LastMessageId = 7;
    ASSERT_TRUE(CBrennarkRequestState(false).Write(moved));
  });
  EXPECT_EQ(LastId(), 7);
  EXPECT_FALSE(x.serverPendingSet);
}

// The server is asked only for messages after the saved position: it moves on only once
// the stores that took the messages before it are on the disk. When one of them cannot be
// synced it stays (the event log says so once), and the next fetch takes those messages
// again; another port's store that cannot be synced holds it back no more than it is asked.
TEST_F(RequestStateTest, PositionMovesOnlyOnceItsStoresAreOnTheDisk) {
  const struct {
    const char* name;
    int failingPort;  // the port whose inbox cannot be synced, -1 none
    int64_t after;
  } cases[] = {
      {"the stores sync", -1, 200},
      {"another port's store cannot be synced", 3, 200},
      {"the store of the fetched messages cannot be synced", 2, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> recorded;
    SetFailureRecorder([&](const std::string& text) {
      if (text.find("could not be synced") != std::string::npos) recorded.push_back(text);
    });
    const std::string failing = c.failingPort < 0 ? "" : CSmsInboxStore(kSite, c.failingPort).Path();
    std::vector<int64_t> positionAtSync;
    SetRecordSyncObserverForTesting([&](const std::string& path, bool folder) {
      if (path.rfind(DataFolder(), 0) == 0) positionAtSync.push_back(LastId());
      return folder || failing.empty() || path.find(NamePart(failing)) == std::string::npos;
    });
    SmsRecord m;
    m.SetSender("+44123");
    ASSERT_EQ(CSmsInboxStore(kSite, 3).AddRecord(m), 1);
    // Two fetches in a row: a store that cannot be synced is recorded once.
    for (int fetch = 0; fetch < 2; ++fetch) {
      BrennarkRequestRecord r;
      r.LastMessageId = 100;
      ASSERT_TRUE(CBrennarkRequestState(false).Write(r));
      std::string asRead;
      ASSERT_TRUE(CBrennarkRequestState(false).Read(r, &asRead));
      r.LastMessageId = 200;
      ChannelMessageState x;
      {
        CRecordFileWrites writes;
        ASSERT_EQ(CSmsInboxStore(kSite, 2).AddRecord(m), 1);
        CBrennarkRequestState::SetPending(x, r, asRead);
        x.serverPendingStores = writes.Files();
      }
      positionAtSync.clear();
      Save(x);
      EXPECT_FALSE(positionAtSync.empty());
      for (const int64_t at : positionAtSync) EXPECT_EQ(at, 100);
      EXPECT_EQ(LastId(), c.after);
    }
    EXPECT_EQ(recorded.size(), c.after == 100 ? 1u : 0u);
    SetRecordSyncObserverForTesting(nullptr);
    SetFailureRecorder(nullptr);
    SyncWrittenRecordFiles();
  }
}

}  // namespace
}  // namespace dh
