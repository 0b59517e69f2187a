// The pending long-message store's trim: a store over the limit keeps its newest 2,000
// messages and the whole store goes aside under a name the operator is told, with the count
// of what it holds. A kill at any step leaves every message in the pending store, in a store
// the operator was told of or in one noted to be told at the next pass, the pending store
// whole or as its newest 2,000, each message in it once; a power cut leaves every message in
// the pending store or in a store moved aside. Either way the next trim ends with the newest
// 2,000 pending, each once, no staged file or note left, and every message in the pending
// store or in a store the operator was told of; after a kill, each store moved aside told
// once, with what it holds.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "core/logger_id.h"
#include "core/record_file.h"
#include "messages/ftp2_message.h"
#include "messages/long_messages.h"
#include "messages/message_sources.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/crash/crash_rows.h"
#include "tests/crash/store_env.h"
#include "tests/run_steps.h"

namespace dh::crash {
namespace {

constexpr int kMessages = 2050;
constexpr char kTold[] = "told.txt";
const int64_t kFirst = DateToDayStart(2024, 3, 1);

// The k-th message (k-th oldest): its text names it.
Ftp2MessageRecord Message(int k) {
  Ftp2MessageRecord r;
  r.SetName("Depot");
  r.SetText("_TRIM" + std::to_string(100000 + k));
  const PackedTime t = CLoggerIdCodec::SecondsToPackedTime(kFirst + int64_t(k) * 900);
  r.SetStartTime(t.data());
  return r;
}

// Waits until the trim's threads are gone: strace records a call that another thread's
// call cuts in two as two pieces, which the recording does not take.
void AloneInTheDriver() {
  BesideWork::WaitForAll(60000);
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
  };
  for (int k = 0; k < 10000 && threads() > 1; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The operator's event log as far as the trim goes: each store moved aside, one line each,
// written as the event log writes (no sync).
class ToldCalls : public IMessageCallList {
 public:
  explicit ToldCalls(std::string folder) : folder_(std::move(folder)) {}
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  void WriteEventLogCount(int, int, const std::string& text, int count) override {
    AloneInTheDriver();
    std::ofstream(folder_ + "/" + kTold, std::ios::app) << text << "," << count << "\n";
  }

 private:
  std::string folder_;
};

std::string PendingPath() { return ResolvePath(CFtp2MessageStore(kFtp2PendingStoreName).Path()); }

// The live messages of a store file, by their index; empty when there is none.
std::vector<int> LiveIn(const std::string& systemPath) {
  CRecordFile f(nullptr, nullptr);
  f.SetFileName(systemPath.c_str(), nullptr);
  std::vector<int> out;
  Ftp2MessageRecord r;
  for (int64_t p = f.LoadAndReadFirst(r.Bytes(), r.Size()); p >= 0; p = f.ReadNext(r.Bytes(), r.Size()))
    out.push_back(std::stoi(r.Text().substr(5)) - 100000);
  f.Close();
  return out;
}

// What the operator was told, a line each: the store moved aside, by its place beside the
// pending store (the lines name them in the folder the trim ran in, which a state's folder
// is a copy of), and its count.
std::vector<std::pair<std::string, int>> ToldLines(const std::string& folder) {
  std::vector<std::pair<std::string, int>> told;
  std::ifstream in(folder + "/" + kTold);
  for (std::string line; std::getline(in, line);)
    if (const size_t comma = line.rfind(','); comma != std::string::npos)
      told.emplace_back(PendingPath().substr(0, PendingPath().rfind('/') + 1) + NamePart(line.substr(0, comma)),
                        std::stoi(line.substr(comma + 1)));
  return told;
}

std::set<std::string> Told(const std::string& folder) {
  std::set<std::string> told;
  for (const auto& [store, count] : ToldLines(folder)) told.insert(store);
  return told;
}

// The stores moved aside that the next pass is to tell of: the numbers the list of moves
// not yet told names ("<pending>.aside", a line "<d> <device> <inode>" each).
std::set<std::string> NotedToTell() {
  std::set<std::string> noted;
  std::ifstream in(PendingPath() + ".aside");
  for (std::string line; std::getline(in, line);)
    if (const int d = std::atoi(line.c_str()); d > 0) noted.insert(PendingPath() + std::to_string(d));
  return noted;
}

// "" when each store moved aside was told once, with the count of messages it holds. A kill
// after the word and before the move left the list may bring a second word of the same store
// (again): better twice than never.
std::string EachToldOnceTruly(const std::string& folder, const std::set<std::string>& again) {
  std::map<std::string, int> times;
  for (const auto& [store, count] : ToldLines(folder)) {
    if (++times[store] > (again.count(store) ? 2 : 1)) return NamePart(store) + " was told twice";
    std::set<int> held;
    for (int k : LiveIn(store)) held.insert(k);
    if (int(held.size()) != count)
      return NamePart(store) + " was told as holding " + std::to_string(count) + " messages, not " +
             std::to_string(held.size());
  }
  return "";
}

// "" when every message is in the pending store or in one of the stores, and the pending
// store holds each once: all of them, or the newest 2,000 (or, with trimmed, only those).
std::string EveryMessageKept(const std::set<std::string>& stores, const std::string& what, bool trimmed) {
  std::vector<int> pending = LiveIn(PendingPath());
  std::sort(pending.begin(), pending.end());
  if (std::adjacent_find(pending.begin(), pending.end()) != pending.end()) return "a message is twice in the pending store";
  std::vector<int> newest, all;
  for (int k = 0; k < kMessages; ++k) (k >= kMessages - kFtp2StoreKeep ? newest : all).push_back(k);
  all.insert(all.end(), newest.begin(), newest.end());
  if (pending != newest && (trimmed || pending != all))
    return "the pending store holds " + std::to_string(pending.size()) + " messages, not " +
           (trimmed ? "the newest" : "all or the newest");
  std::set<int> kept(pending.begin(), pending.end());
  for (const std::string& s : stores)
    for (int k : LiveIn(s)) kept.insert(k);
  for (int k = 0; k < kMessages; ++k)
    if (!kept.count(k)) return "message " + std::to_string(k) + " is neither pending nor in " + what;
  return "";
}

// Every "<pending><d>" there is.
std::set<std::string> MovedAside() {
  std::set<std::string> aside;
  for (int d = 1; std::filesystem::exists(PendingPath() + std::to_string(d)); ++d) aside.insert(PendingPath() + std::to_string(d));
  return aside;
}

// Runs the trim to its end, as a pass's end does.
bool Trim(const std::string& folder) {
  CInertChannel channel{CommsChannelSettings{}};
  ToldCalls calls(folder);
  MessageSteps steps;
  CLongMessageProcessor processor(channel, calls, steps);
  BesideWork work;
  bool done = false;
  if (!processor.TrimFtp2PendingStore(work, [&done](const std::set<std::string>&) { done = true; })) return true;
  return test::RunPostedUntil(done);
}

const RegisterRow kPendingTrim(CrashRow{
    "PendingStoreTrim",
    "a kill leaves every message pending or in a store the operator was told of or is to be told of, the pending "
    "store whole or its newest 2,000, each once; a power cut every message pending or moved aside; the next trim "
    "leaves the newest 2,000 pending, no staged file or note, every message pending or in a store the operator was "
    "told of, each told once with what it holds",
    [](const std::string& folder) {
      StoreEnv env(folder);
      // Newest first, behind a deleted filler that takes the store over the limit.
      std::vector<uint8_t> image;
      for (int k = kMessages - 1; k >= 0; --k) {
        uint8_t h[kRecordFileHeaderSize] = {};
        PutU32(h + 2, ftp2rec::kSize);
        const Ftp2MessageRecord r = Message(k);
        image.insert(image.end(), h, h + sizeof h);
        image.insert(image.end(), r.Bytes(), r.Bytes() + r.Size());
      }
      std::vector<uint8_t> filler(size_t(kMaxMessageFileBytes) + 1 - image.size(), 0);
      PutU16(&filler[0], kRecordDeleted);
      PutU32(&filler[2], uint32_t(filler.size() - kRecordFileHeaderSize));
      std::ofstream out(PendingPath(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(filler.data()), std::streamsize(filler.size()));
      out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    },
    [](const std::string& folder, const std::function<void()>& returned) {
      StoreEnv env(folder);
      if (!Trim(folder)) return 1;
      AloneInTheDriver();
      returned();
      return 0;
    },
    [](const std::string& folder, const CutState& state) -> std::string {
      StoreEnv env(folder);
      // A state that keeps everything made before the cut is what a kill leaves (as is one
      // with nothing that was not synced).
      const bool kill = state.how == " everything written" || state.how == " only what was synced";
      std::set<std::string> kept = MovedAside();
      // Told, and still noted as not yet told: the next pass tells it again.
      std::set<std::string> again;
      if (kill) {
        kept = Told(folder);
        for (const std::string& s : NotedToTell())
          if (!kept.insert(s).second) again.insert(s);
      }
      std::string wrong = EveryMessageKept(kept, kill ? "a store told of or to be told" : "a store moved aside", false);
      if (!wrong.empty()) return (kill ? "after the kill " : "after the cut ") + wrong;
      if (!Trim(folder)) return "the next trim did not end";
      wrong = EveryMessageKept(kill ? Told(folder) : MovedAside(), "a store moved aside", true);
      if (!wrong.empty()) return "after the next trim " + wrong;
      for (const auto& e : std::filesystem::directory_iterator(PendingPath().substr(0, PendingPath().rfind('/'))))
        if (e.path().string().rfind(PendingPath() + ".new", 0) == 0)
          return "after the next trim the staged file " + e.path().filename().string() + " is left";
      if (std::filesystem::exists(PendingPath() + ".aside")) return "after the next trim a move is still noted as untold";
      if (kill && Told(folder) != MovedAside()) return "after the next trim a store moved aside was not told";
      if (kill) {
        wrong = EachToldOnceTruly(folder, again);
        if (!wrong.empty()) return "after the next trim " + wrong;
      }
      return "";
    },
    nullptr,
    false,
    EngineLimits{200, 2, 20261216}});

}  // namespace
}  // namespace dh::crash
