/*
 * Stores messages as fixed-size records in .sms files, an inbox and a reprocess file for each
 * port. AddLongMessage builds a record from a name and a text of hex digits, takes the start time
 * out of the decoded header and hands the record to the CRecordFile base. A flag per port, held in
 * memory, says that an inbox is done: a successful add to that inbox clears it, and
 * DeleteDoneFtp2Inbox deletes the file only while it is set. An inbox must therefore be marked
 * after its last add.
 */
#include "messages/ftp2_message.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "platform/bytes.h"
#include "messages/sms_store.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr int kPortSlots = 32;
// Shared by the whole process and not saved: after a start no inbox counts as done until it is
// marked again.
std::array<bool, kPortSlots> g_inboxDone{};

// The number in the name is one above the slot, in two digits: slot 0 gives "01.sms" at the end,
// slot 31 gives "32.sms".
std::string PortStoreName(const char* prefix, const std::string& siteIdentity, int portSlot) {
  char num[16];
  std::snprintf(num, sizeof num, "%02d", portSlot + 1);
  return std::string(prefix) + SiteFileNamePart(siteIdentity) + num + ".sms";
}

}  // namespace

// ---- the record --------------------------------------------------------------------------

Ftp2MessageRecord Ftp2MessageRecord::FromBytes(const uint8_t* bytes) {
  // Copies ftp2rec::kSize bytes without a length check, so the caller must supply a whole record.
  Ftp2MessageRecord r;
  std::memcpy(r.bytes_.data(), bytes, ftp2rec::kSize);
  return r;
}

std::string Ftp2MessageRecord::Name() const { return FieldText(bytes_.data() + ftp2rec::kName, ftp2rec::kNameWidth); }

std::string Ftp2MessageRecord::Text() const { return FieldText(bytes_.data() + ftp2rec::kText, ftp2rec::kTextWidth); }

// The field is zeroed first so that nothing of a longer earlier name remains; records are compared
// byte for byte, and leftovers would make equal ones differ. A longer name is cut at kNameMax.
void Ftp2MessageRecord::SetName(const std::string& name) {
  std::memset(bytes_.data() + ftp2rec::kName, 0, ftp2rec::kNameWidth);
  std::memcpy(bytes_.data() + ftp2rec::kName, name.data(), std::min(name.size(), ftp2rec::kNameMax));
}

// A text may fill the field to its last byte, leaving no terminating zero, so it has to be read
// with the width, as Text() does.
void Ftp2MessageRecord::SetText(const std::string& text) {
  std::memset(bytes_.data() + ftp2rec::kText, 0, ftp2rec::kTextWidth);
  std::memcpy(bytes_.data() + ftp2rec::kText, text.data(), std::min(text.size(), ftp2rec::kTextWidth));
}

void Ftp2MessageRecord::SetStartTime(const uint8_t packed[6]) {
  std::memcpy(bytes_.data() + ftp2rec::kStartTime, packed, 6);
}

std::string MakeFtp2InboxName(const std::string& siteIdentity, int portSlot) {
  return PortStoreName("AUTOFTP2DNLD", siteIdentity, portSlot);
}

std::string MakeFtp2ReprocessName(const std::string& siteIdentity, int portSlot) {
  return PortStoreName("AUTOFTP2REPROCESS", siteIdentity, portSlot);
}

// ---- the stores --------------------------------------------------------------------------

CFtp2MessageStore::CFtp2MessageStore(const char* name) : CFtp2MessageStore(name, Config().GetDataFolder()) {}

CFtp2MessageStore::CFtp2MessageStore(const char* name, const std::string& folder) : CRecordFile(nullptr, nullptr) {
  cacheEnabled = 0;
  SetFileName(name, folder.empty() ? nullptr : folder.c_str());
  // Path() depends on the name and folder, so SetFileName has to come first.
  watched.SetPath(Path(), nullptr);
}

// Records match only when all their bytes do: a different signal strength alone makes two separate
// messages.
int CFtp2MessageStore::Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) {
  return std::memcmp(newRecord, stored, length) == 0 ? 1 : 0;
}

int CFtp2MessageStore::IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) {
  return std::memcmp(key, stored, length) == 0 ? 1 : 0;
}

// Changes text even when it returns 0: the digits become upper case and the text is cut at the
// first character that is not one. AddLongMessage stores this altered text. A text no longer than
// the prefix is left as it is, and the prefix itself is not checked.
int CFtp2MessageStore::DecodeHeader(std::string& text, uint8_t header[ftp2rec::kHeaderSize]) {
  if (text.size() <= ftp2rec::kPrefixLength) return 0;
  for (size_t i = ftp2rec::kPrefixLength; i < text.size(); ++i) {
    char& c = text[i];
    if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      text.resize(i);  // the text ends at the first character that is not a digit
      break;
    }
  }
  // Rounded down to whole bytes. There must be data beyond the header: 2 * kHeaderSize + 1 digits
  // round down and are refused, while two digits over are enough.
  const size_t digits = (text.size() - ftp2rec::kPrefixLength) & ~size_t(1);
  if (digits <= 2 * ftp2rec::kHeaderSize) return 0;
  CHexCodec::HexToBytes(text.c_str() + ftp2rec::kPrefixLength, ftp2rec::kHeaderSize, header);
  return 1;
}

// Returns 0 when stored and -1 when not. A text without a usable header is stored all the same,
// only with no start time set.
int CFtp2MessageStore::AddLongMessage(const char* name, std::string text, uint8_t battery, uint8_t signal,
                                      bool append) {
  uint8_t header[ftp2rec::kHeaderSize] = {};
  const int decoded = DecodeHeader(text, header);
  Ftp2MessageRecord r;
  r.SetName(name ? name : "");
  r.SetBatteryCondition(battery);
  r.SetSignalStrength(signal);
  r.SetText(text);
  // The start time is bytes 16 to 21 of the header.
  if (decoded) r.SetStartTime(header + 16);
  if (!AddOrReplace(r.Bytes(), Ftp2MessageRecord::Size(), append)) return -1;
  // The inbox now holds a message not yet dealt with; with the flag still set, DeleteDoneFtp2Inbox
  // would delete it along with the file.
  if (inboxPort_ >= 0) ClearFtp2InboxDone(inboxPort_);
  return 0;
}

CFtp2InboxStore::CFtp2InboxStore(const std::string& siteIdentity, int portSlot)
    : CFtp2InboxStore(siteIdentity, portSlot, Config().GetDataFolder()) {}

CFtp2InboxStore::CFtp2InboxStore(const std::string& siteIdentity, int portSlot, const std::string& folder)
    : CFtp2MessageStore(MakeFtp2InboxName(siteIdentity, portSlot).c_str(), folder) {
  inboxPort_ = portSlot;
}

CFtp2ReprocessStore::CFtp2ReprocessStore(const std::string& siteIdentity, int portSlot)
    : CFtp2ReprocessStore(siteIdentity, portSlot, Config().GetDataFolder()) {}

CFtp2ReprocessStore::CFtp2ReprocessStore(const std::string& siteIdentity, int portSlot, const std::string& folder)
    : CFtp2MessageStore(MakeFtp2ReprocessName(siteIdentity, portSlot).c_str(), folder) {}

// ---- the per-port flags ------------------------------------------------------------------

void MarkFtp2InboxDone(int portSlot) {
  if (portSlot >= 0 && portSlot < kPortSlots) g_inboxDone[size_t(portSlot)] = true;
}

void ClearFtp2InboxDone(int portSlot) {
  if (portSlot >= 0 && portSlot < kPortSlots) g_inboxDone[size_t(portSlot)] = false;
}

// Slots outside 0..31 are never done, and marking or clearing them has no effect.
bool IsFtp2InboxDone(int portSlot) {
  return portSlot >= 0 && portSlot < kPortSlots && g_inboxDone[size_t(portSlot)];
}

void DeleteDoneFtp2Inbox(const std::string& siteIdentity, int portSlot) {
  DeleteDoneFtp2Inbox(siteIdentity, portSlot, Config().GetDataFolder());
}

void DeleteDoneFtp2Inbox(const std::string& siteIdentity, int portSlot, const std::string& folder) {
  // The flag stays set after the deletion, so a repeated call tries again until a new message
  // clears it.
  if (!IsFtp2InboxDone(portSlot)) return;
  CFtp2InboxStore(siteIdentity, portSlot, folder).Delete();
}

}  // namespace dh
