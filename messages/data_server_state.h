// Where the data-server download stands: the request-state file of the installation (the
// last message id taken and any request the operator placed), and the tests that tell
// whether a port talks to the older data server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace dh {

struct ChannelMessageState;

// The message-id limit: the largest id the server hands out, which also stands for "no
// last message id yet".
int64_t MaxMessageId(bool older);

// True when the slot (0..31) is enabled, has port type 19 and its server address names
// the older host; a negative slot asks the same of every slot.
bool PortUsesOlderDataServer(int portSlot);

// The 44 bytes of the request-state file, little-endian.
struct BrennarkRequestRecord {
  static constexpr size_t kSize = 44;
  static constexpr size_t kOlderSize = 20;

  std::array<uint8_t, 4> reserved0{};
  uint8_t Mode = 0;  // 0 normal, 1/2 date range, 3 block once, 4 block and continue
  uint8_t BeginDay = 0, BeginMonth = 0, BeginYear = 0;
  uint8_t EndDay = 0, EndMonth = 0, EndYear = 0;
  std::array<uint8_t, 9> reserved11{};
  int64_t LastMessageId = 0;
  int64_t LowerMessageId = 0;
  int64_t BlockStartId = 0;

  std::array<uint8_t, kSize> Encode() const;
  // 44 bytes as they stand; 20 bytes in the older form (32-bit last id at 0, start id at
  // 15); any other length: false.
  bool Decode(const uint8_t* bytes, size_t n);
};

class CBrennarkRequestState {
 public:
  // The default position follows whether any slot uses the older server.
  CBrennarkRequestState();
  explicit CBrennarkRequestState(bool olderServerPort) : older_(olderServerPort) {}

  // "<data folder>/BRENNARK<site>.000".
  std::string GetFileName() const;

  // The record of the file, or the default position when there is no file. False when
  // the data folder is missing, the file is locked by another user, or its length is
  // neither 44 nor 20 bytes. asRead, when given, receives the file's bytes (empty: no file).
  bool Read(BrennarkRequestRecord& record, std::string* asRead = nullptr) const;
  // Replaces the file whole (a crash leaves the old record or the new one); false when
  // the file is locked by another user or could not be written.
  bool Write(const BrennarkRequestRecord& record) const;

  // A fetch's new position, kept in its channel until the processing of the fetched
  // messages is over. asRead: the file's bytes as that fetch read them.
  static void SetPending(ChannelMessageState& state, const BrennarkRequestRecord& record, const std::string& asRead);
  // Writes the channel's pending position, only while the file still holds what the
  // fetch read (a change the operator made meanwhile wins), and drops it either way. The
  // stores its messages went into are synced first, beside the window thread on the
  // port's work: done comes after (at once when nothing is pending), and never when the
  // state has gone meanwhile.
  void SavePending(ChannelMessageState& state, std::function<void()> done) const;

 private:
  bool older_;
};

}  // namespace dh
