// Long messages (configuration and data blocks of GPRS units and the data server): the
// 5,036-byte record, its stores and the per-port "inbox worked through" flags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "comms/hex_codec.h"
#include "core/record_file.h"
#include "core/textfile.h"

namespace dh {

namespace ftp2rec {
constexpr size_t kSize = 5036;
constexpr size_t kName = 0;  // 28 bytes, NUL-terminated
constexpr size_t kNameWidth = 28;
constexpr size_t kNameMax = 27;
constexpr size_t kBattery = 28;
constexpr size_t kSignal = 29;
constexpr size_t kStartTime = 30;  // 6-byte packed time
constexpr size_t kText = 36;       // 5,000 bytes, NUL-padded; full without a terminator
constexpr size_t kTextWidth = 5000;
constexpr size_t kPrefixLength = 8;  // characters before the hexadecimal digits
constexpr size_t kHeaderSize = 80;   // bytes of the binary header after the prefix
static_assert(kText + kTextWidth == kSize);
}  // namespace ftp2rec

constexpr const char kFtp2PendingStoreName[] = "msgstoreftp2.sms";

class Ftp2MessageRecord {
 public:
  Ftp2MessageRecord() { bytes_.fill(0); }
  static Ftp2MessageRecord FromBytes(const uint8_t* bytes);

  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }
  static constexpr uint32_t Size() { return uint32_t(ftp2rec::kSize); }

  // The bounded view: texts stop at the first NUL or the end of their field.
  std::string Name() const;
  std::string Text() const;
  uint8_t BatteryCondition() const { return bytes_[ftp2rec::kBattery]; }
  uint8_t SignalStrength() const { return bytes_[ftp2rec::kSignal]; }
  const uint8_t* StartTime() const { return bytes_.data() + ftp2rec::kStartTime; }

  void SetName(const std::string& name);  // cut to 27 characters
  void SetText(const std::string& text);  // at most 5,000 characters
  void SetBatteryCondition(uint8_t v) { bytes_[ftp2rec::kBattery] = v; }
  void SetSignalStrength(uint8_t v) { bytes_[ftp2rec::kSignal] = v; }
  void SetStartTime(const uint8_t packed[6]);

  bool operator==(const Ftp2MessageRecord& o) const { return bytes_ == o.bytes_; }

 private:
  std::array<uint8_t, ftp2rec::kSize> bytes_;
};

std::string MakeFtp2InboxName(const std::string& siteIdentity, int portSlot);      // "AUTOFTP2DNLD..."
std::string MakeFtp2ReprocessName(const std::string& siteIdentity, int portSlot);  // "AUTOFTP2REPROCESS..."

class CFtp2MessageStore : public CRecordFile {
 public:
  // The store of that name in the data folder, or in the given folder.
  explicit CFtp2MessageStore(const char* name);
  CFtp2MessageStore(const char* name, const std::string& folder);

  // Both a byte-for-byte comparison.
  int Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) override;
  int IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) override;
  bool MatchesEqualBytes() const override { return true; }

  // Cleans the text after the 8-character prefix in place (hex digits upper-cased, the
  // text cut at the first other character); 1 when more than 160 digits remain and the
  // first 80 bytes after the prefix were decoded into header.
  static int DecodeHeader(std::string& text, uint8_t header[ftp2rec::kHeaderSize]);

  // Builds and stores a record (the text is cleaned as DecodeHeader does); 0 stored, -1
  // not. append: add at the end without looking for an equal record.
  int AddLongMessage(const char* name, std::string text, uint8_t battery, uint8_t signal, bool append);

  CWatchedFile watched;

 protected:
  CHexCodec hex_;
  int inboxPort_ = -1;  // the port whose long-message inbox this is
};

class CFtp2InboxStore : public CFtp2MessageStore {
 public:
  CFtp2InboxStore(const std::string& siteIdentity, int portSlot);
  CFtp2InboxStore(const std::string& siteIdentity, int portSlot, const std::string& folder);
};

class CFtp2ReprocessStore : public CFtp2MessageStore {
 public:
  CFtp2ReprocessStore(const std::string& siteIdentity, int portSlot);
  CFtp2ReprocessStore(const std::string& siteIdentity, int portSlot, const std::string& folder);
};

// The per-port "inbox worked through" flags (32, all clear at start). A long message added
// to a port's inbox clears that port's flag, so a message stored after an aborted pass is
// not deleted with the inbox.
void MarkFtp2InboxDone(int portSlot);
void ClearFtp2InboxDone(int portSlot);
bool IsFtp2InboxDone(int portSlot);
// Deletes the port's long-message inbox when its flag is set.
void DeleteDoneFtp2Inbox(const std::string& siteIdentity, int portSlot);
// The same for an inbox in another folder.
void DeleteDoneFtp2Inbox(const std::string& siteIdentity, int portSlot, const std::string& folder);

}  // namespace dh
