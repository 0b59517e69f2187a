/*
 * Lays out user, group, rights and database-list data as fixed-size byte images and writes them to
 * disk. Input that is too long is cut and unused bytes stay zero, so no length is reported as an
 * error. The user file is assembled in memory and replaced as a whole, while rights and database
 * lists go through the archive as tagged blocks.
 */
#include "tools/userfiles/user_rights_files.h"

#include <algorithm>
#include <cstring>

#include "core/archive_file.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace dh {

namespace {

// Keeps at least one zero at the end: with width 51, a 60-byte string is cut to 50 bytes. The
// width must be at least 1, since width - 1 is unsigned and would wrap at 0.
void PutField(uint8_t* p, size_t width, const std::string& s) {
  std::memset(p, 0, width);
  std::memcpy(p, s.data(), std::min(s.size(), width - 1));
}

// The older layout's fields may be filled to the last byte without a terminator.
void PutFullField(uint8_t* p, size_t width, const std::string& s) {
  std::memset(p, 0, width);
  std::memcpy(p, s.data(), std::min(s.size(), width));
}

}  // namespace

UserRecord BuildUserRecord(const UserFileUser& user) {
  UserRecord r{};
  r[UserRec::kType] = kRecordTypeUser;
  if (user.olderLayout) {
    // Name, two texts and password of 51 bytes each from byte 1, rights number in byte 205.
    PutFullField(&r[1], 51, user.name);
    if (r[1] == 0) r[1] = ' ';  // the layout is told by a non-zero byte 1
    PutField(&r[52], 51, user.text1);
    PutField(&r[103], 51, user.text2);
    PutField(&r[154], 51, user.password);
    // Scrambling works in place on the field, so the password must be stored and padded first.
    ScramblePasswordField(&r[154]);
    r[205] = uint8_t(user.rightsNumber);
    return r;
  }
  r[UserRec::kAccess] = user.access;
  PutI32(&r[UserRec::kValue], user.value);
  PutField(&r[UserRec::kName], UserRec::kNameWidth, user.name);
  PutField(&r[UserRec::kText1], UserRec::kTextWidth, user.text1);
  PutField(&r[UserRec::kText2], UserRec::kTextWidth, user.text2);
  PutField(&r[UserRec::kPassword], UserRec::kTextWidth, user.password);
  ScramblePasswordField(&r[UserRec::kPassword]);
  PutU16(&r[UserRec::kRightsNumber], user.rightsNumber);
  return r;
}

GroupRecord BuildGroupRecord(const UserFileGroup& group) {
  GroupRecord r{};
  r[UserRec::kType] = kRecordTypeGroup;
  PutField(&r[UserRec::kGroupName], kGroupRecordSize - UserRec::kGroupName, group.name);
  PutU16(&r[kGroupRecordSize], group.number);
  return r;
}

std::vector<uint8_t> BuildUserFile(const std::vector<UserFileUser>& users, const std::vector<UserFileGroup>& groups,
                                   bool logonRequired) {
  std::vector<uint8_t> out(kUserFileHeaderSize, 0);
  const std::string sig = CUserRights::GetFileSignature();
  std::memcpy(out.data(), sig.data(), sig.size());
  // The signature is copied at its full length, so it must end before byte 50 or this word
  // overwrites its tail.
  PutU32(&out[50], logonRequired ? 1 : 0);
  for (const auto& u : users) {
    const UserRecord r = BuildUserRecord(u);
    out.insert(out.end(), r.begin(), r.end());
  }
  for (const auto& g : groups) {
    const GroupRecord r = BuildGroupRecord(g);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

bool WriteUserFile(const std::string& path, const std::vector<UserFileUser>& users,
                   const std::vector<UserFileGroup>& groups, bool logonRequired) {
  std::vector<uint8_t> bytes = BuildUserFile(users, groups, logonRequired);
  const bool ok = ReplaceFileAtomic(path, bytes.data(), bytes.size());
  // The image holds password fields, so it is zeroed after the write, whether or not that
  // succeeded.
  std::fill(bytes.begin(), bytes.end(), 0);
  return ok;
}

int WriteRightsBlock(const std::string& path, uint8_t rightsNumber, const std::string& text,
                     const std::vector<uint8_t>& rights) {
  std::vector<uint8_t> block(kRightsFileBlockSize, 0);
  PutField(block.data(), kRightsTextSize, text);
  // Items beyond the slot size are dropped, and items not supplied stay 0.
  std::copy_n(rights.begin(), std::min(rights.size(), kRightsSlotSize), block.begin() + kRightsTextSize);
  CArchiveFile archive;
  return archive.WriteBlock(path, kTagRights, rightsNumber, block.data(), uint32_t(block.size()), 1, true);
}

int WriteDatabaseList(const std::string& path, const std::vector<uint8_t>& list) {
  std::vector<uint8_t> block(kDatabaseListSize, 0);
  std::copy_n(list.begin(), std::min(list.size(), kDatabaseListSize), block.begin());
  CArchiveFile archive;
  return archive.WriteBlock(path, kTagDatabaseList, 1, block.data(), uint32_t(block.size()), 1, true);
}

}  // namespace dh
