// Block operations of the container: single blocks, field lists and keyed records.
#include <cstring>

#include "core/archive_file.h"
#include "core/archive_image.h"

namespace dh {

using namespace archive_detail;

namespace {

uint64_t FieldBytes(uint32_t size, uint32_t count) { return uint64_t(size) * uint64_t(count); }

// Places one block as WriteBlock does: with replace, the first block of this tag and sub
// with the same payload size is overwritten in place and the differently sized ones before
// it are marked deleted; otherwise, and when none is left, the block goes to the end of the
// block list. A block of no payload is not written: its head (length 4) would end every
// later scan and hide the blocks behind it.
bool PlaceBlock(ContainerEdit& edit, uint8_t tag, uint8_t sub, const void* data, uint32_t bytes, bool replace) {
  size_t pos = 0;
  bool found = false;
  if (replace) {
    BlockScanner scan(edit.Data(), edit.Size());
    BlockHead h;
    while (scan.Next(h)) {
      if (h.tag != tag || h.sub != sub) continue;
      if (h.Payload() == bytes) {
        pos = h.pos;
        found = true;
        break;
      }
      if (!edit.MarkDeleted(h.pos)) return false;
    }
    if (!found) pos = scan.End();
  } else {
    // The end of the block list rather than of the file: on a damaged file with bytes
    // after its last sound block, a block written behind them could never be found.
    pos = edit.EndOfBlocks();
  }
  if (bytes == 0) return true;
  return edit.WriteBlock(pos, tag, sub, data, bytes);
}

bool KeyMatches(const uint8_t* payload, uint32_t payloadBytes, const void* key, uint32_t keyLength) {
  if (keyLength > payloadBytes || (keyLength && !key)) return false;
  return keyLength == 0 || std::memcmp(payload, key, keyLength) == 0;
}

}  // namespace

uint32_t CArchiveFile::ReadBlock(const std::string& path, uint8_t tag, uint8_t sub, void* buffer, uint32_t size,
                                 uint32_t count, bool verify) {
  uint64_t room = buffer ? FieldBytes(size, count) : 0;
  std::vector<uint8_t> image;
  if (room == 0 || !LoadPath(path, image)) return 0;
  // Without verify a file that is not sound is read as it stands.
  if (!TakeSoundView(image) && verify) return 0;
  BlockScanner scan(image.data(), image.size());
  BlockHead h;
  while (scan.Next(h)) {
    if (h.tag == tag && h.sub == sub && h.Payload() <= room) {
      std::memcpy(buffer, image.data() + h.PayloadPos(), h.Payload());
      return h.Payload();
    }
  }
  return 0;
}

void CArchiveFile::ForEachBlock(const std::string& path, uint8_t tag, uint8_t sub, void* buffer, uint32_t size,
                                uint32_t count, const BlockCallback& callback) {
  uint64_t room = buffer ? FieldBytes(size, count) : 0;
  std::vector<uint8_t> image;
  if (room == 0 || !LoadPath(path, image) || !TakeSoundView(image)) return;
  BlockScanner scan(image.data(), image.size());
  BlockHead h;
  while (scan.Next(h)) {
    if (h.tag != tag || h.sub != sub || h.Payload() > room) continue;
    std::memcpy(buffer, image.data() + h.PayloadPos(), h.Payload());
    if (callback)
      callback(static_cast<const uint8_t*>(buffer), h.Payload());
    else
      OnBlock(static_cast<const uint8_t*>(buffer), uint32_t(h.pos));
  }
}

int CArchiveFile::WriteBlock(const std::string& path, uint8_t tag, uint8_t sub, const void* data, uint32_t size,
                             uint32_t count, bool replace) {
  uint64_t bytes = FieldBytes(size, count);
  if (bytes > kMaxBlockPayload || (bytes && !data)) return 0;
  ContainerEdit edit;
  if (!edit.OpenWhole(path, true)) return 0;
  if (!PlaceBlock(edit, tag, sub, data, uint32_t(bytes), replace)) return 0;
  return edit.Finish() ? 1 : 0;
}

int CArchiveFile::ReadBlockListFromMemory(const uint8_t* data, size_t n, std::vector<BlockDescriptor>& list) {
  if (!data || n < 5) return -1;
  const SoundView view = FindSoundView(data, n);
  if (!view.sound) return -1;
  std::vector<uint8_t> cut;
  if (view.cutBlock) {
    cut.assign(data, data + n);
    ApplySoundView(cut, view);
    data = cut.data();
  }
  n = view.end;
  for (BlockDescriptor& d : list) d.found = 0;
  size_t left = list.size();
  BlockScanner scan(data, n);
  BlockHead h;
  while (left > 0 && scan.Next(h)) {
    for (BlockDescriptor& d : list) {
      if (d.found || d.tag != h.tag || d.sub != h.sub || !d.buffer) continue;
      if (h.Payload() > FieldBytes(d.size, d.count)) continue;
      std::memcpy(d.buffer, data + h.PayloadPos(), h.Payload());
      d.found = h.Payload();
      --left;
      break;
    }
  }
  return 0;
}

int CArchiveFile::ReadBlockList(const std::string& path, std::vector<BlockDescriptor>& list) {
  std::vector<uint8_t> image;
  if (!LoadPath(path, image)) return -1;
  return ReadBlockListFromMemory(image.data(), image.size(), list);
}

int CArchiveFile::WriteBlockList(const std::string& path, const std::vector<BlockDescriptor>& list, bool replace,
                                 const std::vector<BlockDescriptor>* appended) {
  static const std::vector<BlockDescriptor> kNone;
  const std::vector<BlockDescriptor>& after = appended ? *appended : kNone;
  // Refuse the whole list before touching the file when a field cannot be a block.
  for (const auto* l : {&list, &after}) {
    for (const BlockDescriptor& d : *l) {
      uint64_t bytes = FieldBytes(d.size, d.count);
      if (bytes > kMaxBlockPayload || (bytes && !d.buffer)) return 0;
    }
  }
  ContainerEdit edit;
  if (!edit.OpenWhole(path, true)) return 0;
  bool ok = true;
  for (const BlockDescriptor& d : list)
    ok = ok && PlaceBlock(edit, d.tag, d.sub, d.buffer, uint32_t(FieldBytes(d.size, d.count)), replace);
  for (const BlockDescriptor& d : after)
    ok = ok && PlaceBlock(edit, d.tag, d.sub, d.buffer, uint32_t(FieldBytes(d.size, d.count)), false);
  // Nothing reaches the file unless every block was placed.
  if (!ok) return 0;
  return edit.Finish() ? 1 : 0;
}

bool CArchiveFile::HasRecordWithKey(const std::string& path, uint8_t tag, uint8_t sub, const void* key, uint32_t size,
                                    uint32_t keyLength, uint32_t count) {
  uint64_t bytes = FieldBytes(size, count);
  std::vector<uint8_t> image;
  if (bytes == 0 || bytes > kMaxBlockPayload || !LoadPath(path, image)) return false;
  TakeSoundView(image);
  BlockScanner scan(image.data(), image.size());
  BlockHead h;
  while (scan.Next(h)) {
    if (h.tag == tag && h.sub == sub && h.Payload() == bytes &&
        KeyMatches(image.data() + h.PayloadPos(), h.Payload(), key, keyLength))
      return true;
  }
  return false;
}

int CArchiveFile::ReplaceRecordByKey(const std::string& path, uint8_t tag, uint8_t sub, const void* data,
                                     const void* key, uint32_t size, uint32_t keyLength, uint32_t count) {
  uint64_t bytes = FieldBytes(size, count);
  if (bytes == 0 || bytes > kMaxBlockPayload || !data) return 0;
  ContainerEdit edit;
  if (!edit.OpenWhole(path, true)) return 0;
  size_t pos = 0;
  bool found = false;
  {
    BlockScanner scan(edit.Data(), edit.Size());
    BlockHead h;
    while (!found && scan.Next(h)) {
      if (h.tag == tag && h.sub == sub && h.Payload() == bytes &&
          KeyMatches(edit.Data() + h.PayloadPos(), h.Payload(), key, keyLength)) {
        pos = h.pos;
        found = true;
      }
    }
  }
  if (!found) {
    // Reuse a deleted record of the same sub and size before growing the file.
    BlockScanner scan(edit.Data(), edit.Size());
    BlockHead h;
    while (!found && scan.Next(h)) {
      if (h.tag == kTagDeleted && h.sub == sub && h.Payload() == bytes) {
        pos = h.pos;
        found = true;
      }
    }
    if (!found) pos = scan.End();
  }
  bool ok = edit.WriteBlock(pos, tag, sub, data, uint32_t(bytes));
  ok = edit.Finish() && ok;
  return ok ? 1 : 0;
}

void CArchiveFile::DeleteRecordByKey(const std::string& path, uint8_t tag, uint8_t sub, const void* key,
                                     uint32_t size, uint32_t keyLength, uint32_t count) {
  uint64_t bytes = FieldBytes(size, count);
  if (bytes == 0 || bytes > kMaxBlockPayload) return;
  ContainerEdit edit;
  if (!edit.OpenWhole(path, false)) return;
  BlockScanner scan(edit.Data(), edit.Size());
  BlockHead h;
  while (scan.Next(h)) {
    if (h.tag == tag && h.sub == sub && h.Payload() == bytes &&
        KeyMatches(edit.Data() + h.PayloadPos(), h.Payload(), key, keyLength)) {
      edit.MarkDeleted(h.pos);
      edit.Finish();
      return;
    }
  }
}

}  // namespace dh
