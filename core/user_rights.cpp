/*
 * Keeps a logged-in user's name, password and rights in memory and fills them from the command
 * line, the environment and the suite's files. FindUser hands back raw records and stores nothing
 * in the object; their values get in through the setters and the rights number given to
 * LoadRights. That fills one block of 1,000 bytes per module, from which GetRight answers. Until
 * the block exists GetRight grants everything, so the rights have to be loaded before a check can
 * refuse.
 */
#include "core/user_rights.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/archive_file.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

namespace {

// Indexed by module number. The count limits both what LoadRights copies and what GetRight
// answers, so it must stay within a slot's 1,000 bytes.
constexpr int kItemsPerModule[kRightsModules] = {1, 45, 12, 22, 10, 5, 1, 1, 4, 1, 1, 1};

// Overwrites a secret before its memory is released.
void Wipe(std::string& s) {
  // Volatile makes the compiler keep these writes; it could otherwise drop them, since the string
  // is cleared right afterwards.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void WipeAndReset(std::unique_ptr<std::string>& s) {
  if (s) Wipe(*s);
  s.reset();
}

std::unique_ptr<std::string> CopyOrNull(const char* text) {
  return text ? std::make_unique<std::string>(text) : nullptr;
}

// The byte depends on the position alone and wraps at 256: 0xA5, 0xC4, 0xE3, then 0x102 cut to
// 0x02.
uint8_t ScrambleKey(size_t i) { return uint8_t(0xA5 + 31 * i); }

}  // namespace

int RightsItemCount(int module) {
  return module >= 0 && module < kRightsModules ? kItemsPerModule[module] : 0;
}

std::string RightsFileName(int module) {
  static const char* const kNames[kRightsModules] = {
      "suite.prf",   "config.prf", "viewer.prf",   "export.prf",   "dialhome.prf", "alarms.prf",
      "module6.prf", "module7.prf", "module8.prf", "module9.prf", "module10.prf", "module11.prf"};
  return module >= 0 && module < kRightsModules ? kNames[module] : std::string();
}

// XOR with the same key bytes undoes itself, so one routine serves both directions: 0x41 at
// position 0 becomes 0xE4, and 0xE4 becomes 0x41 again.
void ScramblePasswordField(uint8_t* field) {
  for (size_t i = 0; i < UserRec::kTextWidth; ++i) field[i] ^= ScrambleKey(i);
}

void DescramblePasswordField(uint8_t* field) { ScramblePasswordField(field); }

// An older record starts its name at byte 1, so the non-zero layout byte is that name's first
// character. The fields are rebuilt from a copy because old and new positions overlap; access and
// value, not filled here, end up zero.
void UpgradeUserRecord(uint8_t* record) {
  uint8_t old[kUserRecordSize];
  std::memcpy(old, record, kUserRecordSize);
  std::memset(record, 0, kUserRecordSize);
  record[UserRec::kType] = kRecordTypeUser;
  // The older name field is 51 bytes; the current one keeps 42 characters.
  const std::string name = FieldText(old + 1, 42);
  std::memcpy(record + UserRec::kName, name.data(), name.size());
  record[50] = 0;
  std::memcpy(record + UserRec::kText1, old + 52, UserRec::kTextWidth);
  std::memcpy(record + UserRec::kText2, old + 103, UserRec::kTextWidth);
  // Moved still scrambled. The key runs from the start of the field, not of the record, so the
  // shift from 154 to 153 does not disturb a later descrambling.
  std::memcpy(record + UserRec::kPassword, old + 154, UserRec::kTextWidth);
  record[UserRec::kRightsNumber] = old[205];
  record[205] = 0;
}

CUserRights::CUserRights() = default;

CUserRights::~CUserRights() { FreeAll(); }

void CUserRights::FreeAll() {
  name_.reset();
  WipeAndReset(password_);
  text1_.reset();
  text2_.reset();
  rightsText_.reset();
  reserved_.reset();
  rights_.reset();
  databaseList_.reset();
}

void CUserRights::ParseCommandLine(char** arguments, int count, std::string* nameOut, std::string* passwordOut,
                                   bool* hasName, bool* hasPassword) {
  name_.reset();
  WipeAndReset(password_);
  static constexpr char kUser[] = "username=";
  static constexpr char kPass[] = "password=";
  if (const char* env = std::getenv(kLogonPasswordVariable)) {
    if (*env) password_ = std::make_unique<std::string>(env);
    // Copied first, then overwritten in place, because unsetting a variable need not clear its
    // characters.
    std::memset(const_cast<char*>(env), 0, std::strlen(env));
    ::unsetenv(kLogonPasswordVariable);
  }
  for (int i = 1; i < count && arguments; ++i) {
    char* arg = arguments[i];
    if (!arg) continue;
    if (std::strncmp(arg, kUser, sizeof kUser - 1) == 0 && arg[sizeof kUser - 1]) {
      name_ = std::make_unique<std::string>(arg + sizeof kUser - 1);
    } else if (std::strncmp(arg, kPass, sizeof kPass - 1) == 0 && arg[sizeof kPass - 1]) {
      // Replaces a password from the environment or an earlier argument; assigning over it would
      // free the old text unwiped.
      WipeAndReset(password_);
      char* value = arg + sizeof kPass - 1;
      password_ = std::make_unique<std::string>(value);
      // Keep the secret out of the process's visible command line from here on.
      for (char* p = value; *p; ++p) *p = '*';
    }
  }
  if (nameOut) *nameOut = name_ ? *name_ : std::string();
  if (passwordOut) *passwordOut = password_ ? *password_ : std::string();
  if (hasName) *hasName = name_ != nullptr;
  if (hasPassword) *hasPassword = password_ != nullptr;
}

// Reads on after a match: user and group records are compared with the same name, and a later
// duplicate replaces an earlier one. The group can therefore be filled while the result is
// kUserNotFound. The user record goes out with its password descrambled.
int CUserRights::FindUser(const std::string& folder, const std::string& name, UserRecord* userOut,
                          GroupRecord* groupOut) {
  if (groupOut) groupOut->fill(0);
  const std::string path = folder.empty() ? std::string(GetPasswordFileName()) : JoinPath(folder, GetPasswordFileName());
  CTextFile f;
  if (!f.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) {
    return f.LastCause() == kCauseFileNotFound || !FileExists(path) ? kUserNoFile : kUserCannotOpen;
  }
  uint8_t header[kUserFileHeaderSize];
  if (f.Read(header, sizeof header) != sizeof header) return kUserShortHeader;
  if (FieldText(header, sizeof header) != GetFileSignature()) return kUserBadSignature;

  int result = kUserNotFound;
  uint8_t rec[kUserRecordSize];
  // Whole records only; a cut-off last record is not looked at.
  while (f.Read(rec, sizeof rec) == sizeof rec) {
    if (rec[UserRec::kType] == kRecordTypeUser) {
      // Must precede the comparison, which expects the name at byte 8.
      if (rec[UserRec::kLayout] != 0) UpgradeUserRecord(rec);
      if (FieldText(rec + UserRec::kName, UserRec::kNameWidth) == name) {
        DescramblePasswordField(rec + UserRec::kPassword);
        if (userOut) std::memcpy(userOut->data(), rec, kUserRecordSize);
        result = kUserFound;
      }
    } else if (rec[UserRec::kType] == kRecordTypeGroup) {
      if (FieldText(rec + UserRec::kGroupName, kUserRecordSize - UserRec::kGroupName) == name && groupOut)
        std::memcpy(groupOut->data(), rec, kUserRecordSize);
    }
  }
  std::memset(rec, 0, sizeof rec);
  f.Close();
  return result;
}

void CUserRights::SetName(const char* text) { name_ = CopyOrNull(text); }
void CUserRights::SetPassword(const char* text) {
  WipeAndReset(password_);
  password_ = CopyOrNull(text);
}
void CUserRights::SetUserText1(const char* text) { text1_ = CopyOrNull(text); }
void CUserRights::SetUserText2(const char* text) { text2_ = CopyOrNull(text); }

// A non-null record must have 206 readable bytes: 204 are copied and the number is read from the
// two after them.
void CUserRights::SetUserGroup(uint8_t accessByte, int32_t userValue, const uint8_t* groupRecord) {
  access_ = accessByte;
  userValue_ = userValue;
  if (groupRecord) {
    std::memcpy(group_.data(), groupRecord, kGroupRecordSize);
    groupNumber_ = GetU16(groupRecord + kGroupRecordSize);
  } else {
    group_.fill(0);
    groupNumber_ = 0;
  }
}

// Creates the block even when no file loads, so from then on the rights read refused instead of
// granted. Gives 1 if at least one module loaded; the rights text is then that of the last one
// that did.
int CUserRights::LoadRights(const std::string& folder, int rightsNumber) {
  if (!rights_) rights_ = std::make_unique<std::array<uint8_t, kRightsBlockSize>>();
  rights_->fill(0);
  int any = 0;
  for (int m = 0; m < kRightsModules; ++m) {
    if (LoadRightsFile(folder, RightsFileName(m), rightsNumber, m, kItemsPerModule[m])) any = 1;
  }
  return any;
}

int CUserRights::LoadRightsFile(const std::string& folder, const std::string& fileName, int rightsNumber, int slot,
                                int items) {
  if (slot < 0 || slot >= kRightsModules) return 0;
  if (!rights_) {
    rights_ = std::make_unique<std::array<uint8_t, kRightsBlockSize>>();
    rights_->fill(0);
  }
  uint8_t* dest = rights_->data() + size_t(slot) * kRightsSlotSize;
  // Cleared before the checks below, so a failed load leaves none of the slot's earlier rights.
  std::memset(dest, 0, kRightsSlotSize);
  // The block's sub is one byte: a larger rights number would name another user's block.
  if (rightsNumber < 0 || rightsNumber > 255) return 0;
  const std::string path = folder.empty() ? fileName : JoinPath(folder, fileName);
  std::vector<uint8_t> block(kRightsFileBlockSize, 0);
  CArchiveFile archive;
  const uint32_t got = archive.ReadBlock(path, kTagRights, uint8_t(rightsNumber), block.data(),
                                         uint32_t(kRightsFileBlockSize), 1, true);
  // A short block is not a rights block: nothing of it is taken.
  if (got != kRightsFileBlockSize) return 0;
  // The clamp also keeps the source in bounds: 1,200 bytes less the 200 of text leave 1,000.
  const size_t n = size_t(std::clamp(items, 0, int(kRightsSlotSize)));
  std::memcpy(dest, block.data() + kRightsTextSize, n);
  rightsText_ = std::make_unique<std::string>(FieldText(block.data(), kRightsTextSize));
  return 1;
}

int CUserRights::GetRight(int module, int item) const {
  if (!rights_) return 1;
  // Once a user's rights are loaded, nothing outside the table is granted by default.
  if (module < 0 || module >= kRightsModules) return 0;
  if (item < 0 || item >= kItemsPerModule[module]) return 0;
  // Module 4, item 3 is byte 4003; its item 10 was refused above, as that module has ten.
  return (*rights_)[size_t(module) * kRightsSlotSize + size_t(item)];
}

const uint8_t* CUserRights::GetRightsBlock(size_t* size) const {
  if (size) *size = rights_ ? kRightsBlockSize : 0;
  return rights_ ? rights_->data() : nullptr;
}

// Returns 0 on success and -1 on failure, unlike the 1 and 0 of the rights loaders. After a failed
// read the list exists but is all zero, so GetDatabaseList is not null.
int CUserRights::LoadDatabaseList(const std::string& folder) {
  if (!databaseList_) databaseList_ = std::make_unique<std::array<uint8_t, kDatabaseListSize>>();
  databaseList_->fill(0);
  const std::string path =
      folder.empty() ? std::string(GetDatabaseListFileName()) : JoinPath(folder, GetDatabaseListFileName());
  std::vector<uint8_t> buf(kDatabaseListSize, 0);
  CArchiveFile archive;
  const uint32_t got = archive.ReadBlock(path, kTagDatabaseList, 1, buf.data(), uint32_t(kDatabaseListSize), 1, false);
  if (got != kDatabaseListSize) return -1;
  std::memcpy(databaseList_->data(), buf.data(), kDatabaseListSize);
  return 0;
}

}  // namespace dh
