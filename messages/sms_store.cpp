/*
 * Builds message records from text or hexadecimal input and keeps them in record files, deciding
 * when two records count as the same message. A constructor settles the path and, for a store
 * opened by name, whether it is the pending one. The Add methods then fill an SmsRecord, header
 * first, and pass it to AddRecord, which hands it to the record file base. Match and MatchKey are
 * the overrides for adding, IsSameRecord and SameRecordKey those for deleting, and each pair has
 * to follow one rule.
 */
#include "messages/sms_store.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/config.h"
#include "platform/address_folder_name.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr const char kInboxPrefix[] = "AUTODNLD";
constexpr uint8_t kHexDataDcs = 0xF4;

// Message types that an 8-bit data message given as hexadecimal text may have.
bool IsAcceptedHexType(uint8_t type) { return type <= 11 || type == 32 || type == 33 || type == 80; }

}  // namespace

const char* GetSmsArchiveFolderName() { return kSmsArchiveFolderName; }

std::string SiteFileNamePart(const std::string& siteIdentity) { return FolderNameCharacters(siteIdentity); }

// Slot numbers start at 0 and file numbers at 1: site "Lab A" with slot 4 gives
// "AUTODNLDLab_A05.sms".
std::string MakeSmsInboxName(const std::string& siteIdentity, int portSlot) {
  char num[16];
  std::snprintf(num, sizeof num, "%02d", portSlot + 1);
  return std::string(kInboxPrefix) + SiteFileNamePart(siteIdentity) + num + ".sms";
}

void FillMessageRecordHeader(SmsRecord& record, const char* name, const char* id, const uint8_t time[6],
                             uint8_t source, uint8_t battery, uint8_t signal) {
  record.SetSource(source);
  // Both forms are cut to the field: an "ID-" of a long identity must not run into the
  // battery byte.
  const std::string sender = name ? std::string(name) : "ID-" + std::string(id ? id : "");
  record.SetSender(sender.substr(0, smsrec::kSenderMax));
  record.SetBatteryCondition(battery);
  record.SetSignalStrength(signal);
  record.SetTimeText(FormatMessageTime(time));
}

// ---- CSmsStore ----------------------------------------------------------------------------

CSmsStore::CSmsStore() : CRecordFile(nullptr, nullptr) { cacheEnabled = 0; }

CSmsStore::CSmsStore(const char* name) : CSmsStore(name, Config().GetDataFolder()) {}

CSmsStore::CSmsStore(const char* name, const std::string& folder) : CSmsStore() {
  if (folder.empty()) {
    SetFileName(name, nullptr);
  } else {
    SetFileName(name, folder.c_str());
  }
  // Only the file name decides, in any folder and any letter case. The archive stores do not pass
  // here, so the archive of a sender called "msgstore" still compares whole records.
  pending_ = strcasecmp(NamePart(Path()).c_str(), kSmsPendingStoreName) == 0;
}

int CSmsStore::Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) {
  if (!pending_ || length != smsrec::kSize) return std::memcmp(newRecord, stored, length) == 0 ? 1 : 0;
  // SameMessageKey's rule without building the keys: this runs for every stored record.
  const SmsRecord n = SmsRecord::FromBytes(newRecord);
  // The first comparison covers bytes 0 to 56, which include the data length. Once it succeeds
  // both records have the same length, so the new record's DataLen is right for the stored data
  // too.
  if (std::memcmp(newRecord, stored, smsrec::kStatus) != 0 ||
      std::memcmp(newRecord + smsrec::kData, stored + smsrec::kData, size_t(n.DataLen())) != 0)
    return 0;
  // The caller's buffer is changed on purpose: a message stored as processed and fetched again as
  // pending would otherwise lose its status when the match is replaced.
  std::memcpy(newRecord, stored, length);  // held already: it stays as it is stored
  return 1;
}

std::string CSmsStore::MatchKey(const uint8_t* record, uint32_t length) const {
  if (!pending_ || length != smsrec::kSize) return CRecordFile::MatchKey(record, length);
  // Equal keys must mean the same as a result of 1 from Match, so a change to either rule belongs
  // in both.
  return SameMessageKey(SmsRecord::FromBytes(record));
}

int CSmsStore::IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) {
  return IsSameMessage(key, stored, length);
}

std::string CSmsStore::SameRecordKey(const uint8_t* record, uint32_t length) const {
  if (length != smsrec::kSize) return CRecordFile::SameRecordKey(record, length);
  const SmsRecord r = SmsRecord::FromBytes(record);
  // Both texts end before their first NUL, so the NUL between them keeps the parts distinct: "12"
  // with "3" cannot equal "1" with "23".
  return r.Sender() + '\0' + r.TimeText();
}

int CSmsStore::IsSameMessage(const uint8_t* a, const uint8_t* b, uint32_t length) {
  if (length != smsrec::kSize) return 0;
  const SmsRecord ra = SmsRecord::FromBytes(a);
  const SmsRecord rb = SmsRecord::FromBytes(b);
  return ra.Sender() == rb.Sender() && ra.TimeText() == rb.TimeText() ? 1 : 0;
}

int CSmsStore::AddTextMessage(const char* name, const char* id, const uint8_t time[6], const char* text,
                              uint8_t source, uint8_t battery, uint8_t signal, SmsRecord* copyOut) {
  SmsRecord r;
  FillMessageRecordHeader(r, name, id, time, source, battery, signal);
  r.SetMessageType(kMessageTypeKeptText);
  r.SetDcs(0);
  std::string t = text ? text : "";
  if (t.size() > smsrec::kDataWidth) {
    t.resize(smsrec::kDataWidth);
    // The mark overwrites the first character, so a 165-character text keeps its characters 2 to
    // 160.
    t[0] = '*';  // marks a cut text
  }
  r.SetData(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  if (copyOut) *copyOut = r;
  return AddRecord(r);
}

int CSmsStore::AddHexDataMessage(const char* name, const char* id, const uint8_t time[6], const char* hexText,
                                 uint8_t source, uint8_t battery, uint8_t signal, SmsRecord* copyOut) {
  SmsRecord r;
  r.SetSource(source);
  // Two digits make a byte and an odd last digit is dropped. "0A01FFEE" gives n = 4: type 10,
  // extra 1 and the two data bytes FF EE, which start at digit 4.
  const size_t n = hexText ? std::strlen(hexText) / 2 : 0;
  int result = -1;
  if (n >= 2) {
    uint8_t type[2];
    hex_.HexToBytes(hexText, 2, type);
    r.SetMessageType(type[0]);
    r.SetTypeExtra(type[1]);
    // A refused type leaves the copy with its source, type and extra byte only; sender and time
    // are filled in after this test.
    if (IsAcceptedHexType(type[0])) {
      FillMessageRecordHeader(r, name, id, time, source, battery, signal);
      r.SetDcs(kHexDataDcs);
      const size_t dataCount = n - 2;
      // The length is checked before anything is decoded into the 160-byte field.
      if (dataCount >= 1 && dataCount <= smsrec::kDataWidth) {
        uint8_t data[smsrec::kDataWidth];
        hex_.HexToBytes(hexText + 4, dataCount, data);
        r.SetData(data, dataCount);
        result = AddRecord(r) == 1 ? 0 : -2;
      } else {
        // The refused length is kept for the caller's copy while the data stays zero: 200 data
        // bytes give a raw length of 200, though DataLen reports 160.
        r.SetRawDataLength(int16_t(std::min<size_t>(dataCount, 0x7FFF)));
      }
    }
  }
  if (copyOut) *copyOut = r;
  return result;
}

int CSmsStore::AddPlainTextMessage(const char* name, const char* id, const uint8_t time[6], const char* text,
                                   uint8_t source, uint8_t battery, uint8_t signal, SmsRecord* copyOut) {
  SmsRecord r;
  FillMessageRecordHeader(r, name, id, time, source, battery, signal);
  r.SetDcs(0);
  r.SetMessageType(kMessageTypeText);
  if (text) {
    // A longer text is cut without the '*' that AddTextMessage puts in.
    const size_t n = std::min(std::strlen(text), smsrec::kDataWidth);
    r.SetData(reinterpret_cast<const uint8_t*>(text), n);
  }
  const int written = AddRecord(r);
  if (copyOut) *copyOut = r;
  // Success is 0 here, unlike AddTextMessage, which passes on the 1 from AddRecord.
  return written == 1 ? 0 : -2;
}

// ---- archive and inbox --------------------------------------------------------------------

CSmsArchiveStore::CSmsArchiveStore(const std::string& sender, const std::string& folder,
                                   const std::string& alternativeFolder)
    : CSmsStore() {
  const std::string file = SenderFileName(sender) + ".sms";
  std::string made = alternativeFolder;
  // An alternative folder is used as it stands, with no "smsarchive" below it.
  if (made.empty()) made = JoinPath(folder.empty() ? Config().GetDataFolder() : folder, kSmsArchiveFolderName);
  SetFileName(file.c_str(), made.c_str());
  // An import adds to the same archives thousands of times: a file its batch holds open
  // has its folder already.
  if (!CRecordAddBatch::HoldsOpen(Path())) CreatePath(made);
}

CSmsInboxStore::CSmsInboxStore(const std::string& siteIdentity, int portSlot)
    : CSmsInboxStore(siteIdentity, portSlot, Config().GetDataFolder()) {}

CSmsInboxStore::CSmsInboxStore(const std::string& siteIdentity, int portSlot, const std::string& folder)
    : CSmsStore(MakeSmsInboxName(siteIdentity, portSlot).c_str(), folder) {}

}  // namespace dh
