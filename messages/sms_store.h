// The SMS message stores: record files of 220-byte message records. "msgstore.sms" keeps
// the pending and processed messages, "smsarchive\<sender>.sms" every message of one
// sender, and "AUTODNLD<site><nn>.sms" the inbox of one message port. Store objects are
// short-lived: every operation opens the file and closes it again.
#pragma once

#include <cstdint>
#include <string>

#include "comms/hex_codec.h"
#include "core/record_file.h"
#include "core/textfile.h"
#include "messages/sms_record.h"

namespace dh {

constexpr const char kSmsPendingStoreName[] = "msgstore.sms";
constexpr const char kSmsArchiveFolderName[] = "smsarchive";

// "smsarchive", for the windows.
const char* GetSmsArchiveFolderName();

// The site identity as it stands in file names: every character but an ASCII letter or
// digit becomes '_'.
std::string SiteFileNamePart(const std::string& siteIdentity);

// "AUTODNLD" + cleaned site identity + "%02d" of port slot + 1 + ".sms".
std::string MakeSmsInboxName(const std::string& siteIdentity, int portSlot);

// The common fields of a record built from a name or a logger identity: Source, Sender
// (the name cut to 27 characters, or "ID-" and the identity, cut likewise), battery,
// signal and the time text of the packed time.
void FillMessageRecordHeader(SmsRecord& record, const char* name, const char* id, const uint8_t time[6],
                             uint8_t source, uint8_t battery, uint8_t signal);

class CSmsStore : public CRecordFile {
 public:
  // The store of that name in the data folder (Config().GetDataFolder()).
  explicit CSmsStore(const char* name);
  // The store of that name in the given folder (a store file on a path when folder is
  // empty: the name is then the whole path).
  CSmsStore(const char* name, const std::string& folder);

  // A stored record equal byte for byte is replaced in place. In the pending store a
  // message already held is not added again, whatever its status and source marks: a
  // message fetched again after a crash must not be processed twice.
  int Match(uint8_t* newRecord, const uint8_t* stored, uint32_t length) override;
  std::string MatchKey(const uint8_t* record, uint32_t length) const override;
  // Deleting by key: same Sender and same TimeText.
  int IsSameRecord(const uint8_t* key, const uint8_t* stored, uint32_t length) override;
  std::string SameRecordKey(const uint8_t* record, uint32_t length) const override;
  // A sender may send two messages in one second.
  bool LooseSameRecordKey() const override { return true; }
  static int IsSameMessage(const uint8_t* a, const uint8_t* b, uint32_t length);
  bool MatchesEqualBytes() const override { return true; }

  // A text as type 255 (a text over 160 characters keeps its first 160 with '*' first).
  // The record file's add result: 1 stored, 0 not.
  int AddTextMessage(const char* name, const char* id, const uint8_t time[6], const char* text, uint8_t source,
                     uint8_t battery, uint8_t signal, SmsRecord* copyOut);
  // An 8-bit data message given as hexadecimal text: 0 stored, -1 refused (fewer than two
  // type bytes, type 12, 13 or another not accepted, no data or more than 160 data bytes),
  // -2 the store could not be written.
  int AddHexDataMessage(const char* name, const char* id, const uint8_t time[6], const char* hexText,
                        uint8_t source, uint8_t battery, uint8_t signal, SmsRecord* copyOut);
  // A text as type 0; 0 stored, -2 the store could not be written.
  int AddPlainTextMessage(const char* name, const char* id, const uint8_t time[6], const char* text,
                          uint8_t source, uint8_t battery, uint8_t signal, SmsRecord* copyOut);

  // One entry of the modem's message listing (header line, then the PDU in hexadecimal):
  // decoded and added. The modem's message index when the entry is done with (stored, or
  // a complete PDU that cannot be decoded, which is noted in "smsarchive\undecodable.txt");
  // -1 when the entry is malformed or incomplete (it stays on the modem); -2 when it could
  // not be stored or noted.
  int AddPduMessage(const std::string& entry, SmsRecord* copyOut, uint8_t source);

  // Adds a built record (AddOrReplace, no append); 1 stored.
  int AddRecord(const SmsRecord& record) { return AddOrReplace(record.Bytes(), SmsRecord::Size(), false); }

 protected:
  bool pending_ = false;  // the pending store "msgstore.sms"
  CSmsStore();  // for the derived stores: no path yet
  CHexCodec hex_;
};

// The archive of one sender: "<folder>\smsarchive\<sender>.sms" (folder empty: the data
// folder), or "<alternative>\<sender>.sms" when an alternative folder is given. The sender
// goes through SenderFileName, so no sender can name a file outside the folder.
class CSmsArchiveStore : public CSmsStore {
 public:
  CSmsArchiveStore(const std::string& sender, const std::string& folder = "",
                   const std::string& alternativeFolder = "");
};

// The inbox of one message port, in the data folder.
class CSmsInboxStore : public CSmsStore {
 public:
  CSmsInboxStore(const std::string& siteIdentity, int portSlot);
  // The same inbox in another folder (tests, tools).
  CSmsInboxStore(const std::string& siteIdentity, int portSlot, const std::string& folder);
};

}  // namespace dh
