#include "messages/store_aside.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/logger_id.h"
#include "core/record_file.h"
#include "messages/ftp2_message.h"
#include "messages/long_messages.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/folder_sync.h"

namespace dh {

namespace {

using Step = AsideOutcome::Step;

// Compares a file's bytes from its start with image, a piece at a time.
bool HoldsBytes(int fd, const std::vector<uint8_t>& image) {
  constexpr size_t kPiece = size_t(1) << 20;
  std::vector<uint8_t> piece(std::min(kPiece, image.size()));
  for (size_t at = 0; at < image.size(); at += piece.size()) {
    const size_t n = std::min(piece.size(), image.size() - at);
    if (!ReadFullyAt(fd, int64_t(at), piece.data(), n) || std::memcmp(piece.data(), image.data() + at, n) != 0)
      return false;
  }
  return true;
}

// Calls visit(record bytes) for each live message of a store's bytes, in file order, up to
// an unfinished append or a damaged tail.
template <typename Visit>
void ForEachStoredMessage(const std::vector<uint8_t>& image, Visit&& visit) {
  const int64_t size = int64_t(image.size());
  int64_t pos = 0;
  while (pos + int64_t(kRecordFileHeaderSize) <= size) {
    const uint8_t* h = image.data() + pos;
    if (std::all_of(h, h + kRecordFileHeaderSize, [](uint8_t b) { return b == 0; })) break;  // an unfinished append
    const uint32_t len = GetU32(h + 2);
    pos += int64_t(kRecordFileHeaderSize) + int64_t(len);
    if (h[0] != kRecordLive || len != Ftp2MessageRecord::Size()) continue;
    if (pos > size) break;
    visit(h + kRecordFileHeaderSize);
  }
}

// The messages of a store's bytes, exact copies once (as a pass queues them).
int CountMessages(const std::vector<uint8_t>& image) {
  std::unordered_set<std::string_view> messages;
  ForEachStoredMessage(image, [&](const uint8_t* record) {
    messages.emplace(reinterpret_cast<const char*>(record), Ftp2MessageRecord::Size());
  });
  return int(messages.size());
}

bool ReadWhole(int fd, size_t size, std::vector<uint8_t>& image) {
  try {
    image.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ReadFullyAt(fd, 0, image.data(), image.size());
}

// The file at path open and locked as every writer of a record file locks it, and still the
// file at that name. Another holder of the lock is waited for a short while only (a writer
// holds it for milliseconds); then the move waits for the next pass. Closing the descriptor
// lets go of the lock.
class LockedFile {
 public:
  enum class Got { kLocked, kNoFile, kBusy, kFailed };
  LockedFile() = default;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // tries: how many looks at a held lock, 10 ms apart.
  Got Lock(const std::string& path, const BesideStop& stop, int tries) {
    constexpr auto kWait = std::chrono::milliseconds(10);
    for (int attempt = 0; attempt < 3; ++attempt) {
      fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd_ < 0) return errno == ENOENT ? Got::kNoFile : Got::kFailed;
      bool locked = false;
      for (int k = 0; k < tries && !locked; ++k) {
        if (FlockFile(fd_, LOCK_EX | LOCK_NB) == 0 || LocksUnsupported(errno)) {
          locked = true;
        } else if (errno != EWOULDBLOCK || stop.Requested() || k + 1 == tries) {
          break;
        } else {
          std::this_thread::sleep_for(kWait);
        }
      }
      if (!locked) return Got::kBusy;
      // Replaced or taken away while the lock was waited for: the file at the name now.
      if (::fstat(fd_, &st) != 0) return Got::kFailed;
      if (NamesOpenFile(path, st)) return Got::kLocked;
      ::close(fd_);
      fd_ = -1;
    }
    return Got::kBusy;
  }
  int Fd() const { return fd_; }
  struct stat st {};

 private:
  int fd_ = -1;
};

// ---- the list of moves not yet told ----------------------------------------------------------

// A move noted before it was made: "<store><number>" was to be the store moved aside, by a
// trim or a rotation. Whether it ended is read off the files, never off the note: a rotation
// ended once its second name is there (the store was renamed to it; where the file system has
// no rename that never replaces, the store may still be at its own name too, as the same
// file); a trim once its second name is there and its staged newest, under a name of that
// trim's own, are not (they were renamed over the store in one step, after the second name
// was made).
struct NotedMove {
  int number = 0;
  bool trim = false;
};

std::string ListPath(const std::string& store) { return store + ".aside"; }
// The newest a trim to "<store><number>" keeps, staged under a name no other trim uses.
std::string StagedPath(const std::string& store, int number) { return store + ".new" + std::to_string(number); }
// Where earlier versions staged the newest of every trim of the store.
std::string SharedStagedPath(const std::string& store) { return store + ".new"; }

// The moves noted; a line that does not read (a list cut while it was first written: nothing
// was moved then) is passed over.
std::vector<NotedMove> ReadNoted(const std::string& store) {
  std::vector<NotedMove> moves;
  FILE* f = std::fopen(ListPath(store).c_str(), "r");
  if (!f) return moves;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    NotedMove m;
    char kind = 0;
    if (std::sscanf(line, "%d %c", &m.number, &kind) == 2 && m.number > 0 && (kind == 't' || kind == 'r')) {
      m.trim = kind == 't';
      moves.push_back(m);
    }
  }
  std::fclose(f);
  return moves;
}

// Writes bytes as the file name, whole: written and synced under a name of its own first,
// then renamed to it.
bool WriteWholeAs(const std::string& name, const void* data, size_t size) {
  const std::string part = name + ".new";
  ::unlink(part.c_str());
  const int w = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (w < 0) return false;
  const bool ok = WriteFullyAt(w, 0, data, size) && SyncFileWhole(w) == 0;
  ::close(w);
  if (!ok || ::rename(part.c_str(), name.c_str()) != 0) {
    ::unlink(part.c_str());
    return false;
  }
  return true;
}

// Writes the list whole, or takes it away when empty; the folder synced either way. False
// when the list could not be written (nothing may then be moved); a folder that would not
// sync sets folderError.
bool WriteNoted(const std::string& store, const std::vector<NotedMove>& moves, int& folderError) {
  const std::string list = ListPath(store);
  if (moves.empty()) {
    if (::unlink(list.c_str()) != 0 && errno != ENOENT) return false;
  } else {
    std::string text;
    for (const NotedMove& m : moves) text += std::to_string(m.number) + (m.trim ? " t\n" : " r\n");
    if (!WriteWholeAs(list, text.data(), text.size())) return false;
  }
  if (!SyncFolderOf(store) && folderError == 0) folderError = errno ? errno : EIO;
  return true;
}

// Whether every message of aside's bytes is among those of store's bytes.
bool HeldByStore(const std::vector<uint8_t>& aside, const std::vector<uint8_t>& store) {
  std::unordered_set<std::string_view> held;
  ForEachStoredMessage(store, [&](const uint8_t* record) {
    held.emplace(reinterpret_cast<const char*>(record), Ftp2MessageRecord::Size());
  });
  bool all = true;
  ForEachStoredMessage(aside, [&](const uint8_t* record) {
    all = all && held.count(std::string_view(reinterpret_cast<const char*>(record), Ftp2MessageRecord::Size())) > 0;
  });
  return all;
}

// Settles the moves a kill left untold, under the store's lock where there is a store (else
// store is null). A trim that never ended leaves the store as it was, holding every message:
// its second name (or copy) and its staged newest go. A rotation cut between the link to its
// second name and the unlink of the store's name ends here: the store's name goes. A move
// that ended is to be told, with the count of what its store moved aside holds; one whose
// store moved aside cannot be read now stays noted for the next pass. True when the store's
// name was taken away.
bool SettleNoted(const std::string& path, const LockedFile* store, std::vector<NotedMove>& noted, AsideOutcome& out) {
  // The store's bytes, read when a judgement first needs them.
  std::vector<uint8_t> storeImage;
  std::optional<bool> storeRead;
  auto readStore = [&] {
    if (!storeRead) storeRead = store && ReadWhole(store->Fd(), size_t(store->st.st_size), storeImage);
    return *storeRead;
  };
  // Newest staged as earlier versions staged them, by a trim noted here or by a later one:
  // never the only copy of anything, but they tell no trim's end apart from another's.
  const bool shared = ::access(SharedStagedPath(path).c_str(), F_OK) == 0;
  bool storeTaken = false;
  std::vector<NotedMove> still;
  for (const NotedMove& m : noted) {
    const std::string aside = path + std::to_string(m.number);
    struct stat st {};
    const bool named = ::lstat(aside.c_str(), &st) == 0;
    std::vector<uint8_t> image;
    bool read = false;
    if (named) {
      const int r = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
      read = r >= 0 && ReadWhole(r, size_t(st.st_size), image);
      if (r >= 0) ::close(r);
    }
    bool ended = named;
    if (ended && m.trim) {
      ended = ::access(StagedPath(path, m.number).c_str(), F_OK) != 0;
      // A trim noted by an earlier version: it did not end only when its store moved aside
      // holds nothing the store does not (its second name or copy of the store as it was).
      if (ended && shared) ended = !(read && readStore() && HeldByStore(image, storeImage));
    }
    if (!ended) {
      if (m.trim) {
        if (named) ::unlink(aside.c_str());
        ::unlink((aside + ".new").c_str());
        ::unlink(StagedPath(path, m.number).c_str());
      }
      continue;
    }
    // A rotation whose store is still at its name too, the same file (or, on a disk a cut
    // left, the same bytes): the unlink that ends it.
    if (!m.trim && read && store && !storeTaken &&
        ((st.st_dev == store->st.st_dev && st.st_ino == store->st.st_ino) ||
         (st.st_size == store->st.st_size && readStore() && image == storeImage)) &&
        ::unlink(path.c_str()) == 0) {
      storeTaken = true;
      if (!SyncFolderOf(path) && out.folderError == 0) out.folderError = errno ? errno : EIO;
    }
    still.push_back(m);
    if (read)
      out.tell.push_back({m.number, CountMessages(image)});
    else
      out.step = Step::kFailed;
  }
  if (shared) ::unlink(SharedStagedPath(path).c_str());
  noted = std::move(still);
  return storeTaken;
}

// ---- the move --------------------------------------------------------------------------------

// The number of the store's second name: the first free "<path><d>". A name that already
// holds this store (the same file, or a copy of the same bytes) was left by a move of an
// earlier version that a kill ended: every message it holds is in the store, and it goes, so
// that no two stores moved aside hold the same messages.
std::optional<int> PickAside(const std::string& path, const LockedFile& store, const std::vector<uint8_t>& image) {
  for (int d = 1;; ++d) {
    const std::string aside = path + std::to_string(d);
    struct stat st {};
    if (::lstat(aside.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::nullopt;
      return d;
    }
    bool same = st.st_dev == store.st.st_dev && st.st_ino == store.st.st_ino;
    if (!same && S_ISREG(st.st_mode) && uint64_t(st.st_size) == image.size()) {
      const int r = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
      same = r >= 0 && HoldsBytes(r, image);
      if (r >= 0) ::close(r);
    }
    if (same) return ::unlink(aside.c_str()) == 0 ? std::optional<int>(d) : std::nullopt;
  }
}

// Gives the store the second name aside: a hard link, or where the file system refuses one,
// a copy of its bytes written and synced under a name of its own first.
bool SecondName(const std::string& path, const std::string& aside, const std::vector<uint8_t>& image) {
  if (::link(path.c_str(), aside.c_str()) == 0) return true;
  return errno != EEXIST && WriteWholeAs(aside, image.data(), image.size());
}

// The newest kFtp2StoreKeep messages of the store's bytes in the work list's order, as a
// record file's bytes. count: the messages, exact copies once.
std::vector<uint8_t> NewestOf(const std::vector<uint8_t>& image, int& count) {
  CLongMessageQueue list;
  count = 0;
  ForEachStoredMessage(image, [&](const uint8_t* record) {
    LongMessageNode node;
    std::memcpy(node.Record.Bytes(), record, Ftp2MessageRecord::Size());
    node.StartSeconds = CLoggerIdCodec::PackedTimeToSeconds(node.Record.StartTime());
    count += list.Queue(std::move(node));
  });
  std::vector<uint8_t> newest;
  int skip = count - kFtp2StoreKeep;
  for (const LongMessageNode& node : list.Nodes()) {
    if (skip-- > 0) continue;
    uint8_t rh[kRecordFileHeaderSize] = {};
    PutU16(rh, kRecordLive);
    PutU32(rh + 2, node.Record.Size());
    newest.insert(newest.end(), rh, rh + sizeof rh);
    newest.insert(newest.end(), node.Record.Bytes(), node.Record.Bytes() + node.Record.Size());
  }
  return newest;
}

// Under the store's lock, the list of moves settled: moves the store aside as move asks, the
// move noted first. Nothing the store holds leaves it before its second name holds it too.
void MoveLocked(const std::string& path, const LockedFile& store, AsideMove move, std::vector<NotedMove>& noted,
                const BesideStop& stop, AsideOutcome& out) {
  std::vector<uint8_t> image;
  if (!ReadWhole(store.Fd(), size_t(store.st.st_size), image)) {
    out.step = Step::kFailed;
    return;
  }
  const bool trim = move == AsideMove::kTrim;
  int count = 0;
  std::vector<uint8_t> newest;
  if (trim) {
    newest = NewestOf(image, count);
    if (count == 0) {
      out.readEmpty = true;
      return;
    }
  } else {
    count = CountMessages(image);
  }
  const std::optional<int> number = PickAside(path, store, image);
  if (!number) {
    out.step = Step::kFailed;
    return;
  }
  const std::string aside = path + std::to_string(*number);
  const std::string staged = StagedPath(path, *number);
  // Staged newest a kill left before their trim was noted were never the only copy of
  // anything; nor were those an earlier version staged.
  ::unlink(staged.c_str());
  ::unlink(SharedStagedPath(path).c_str());
  if (trim) {
    const int w = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (w < 0) {
      out.step = Step::kFailed;
      return;
    }
    const bool ok = WriteFullyAt(w, 0, newest.data(), newest.size()) && SyncFileWhole(w) == 0;
    ::close(w);
    if (!ok || stop.Requested()) {
      ::unlink(staged.c_str());
      out.step = Step::kFailed;
      return;
    }
  }
  auto fail = [&] {
    if (trim) ::unlink(staged.c_str());
    out.step = Step::kFailed;
  };
  noted.push_back({*number, trim});
  if (!WriteNoted(path, noted, out.folderError)) {
    noted.pop_back();
    return fail();
  }
  // The move itself, each in one step: until it, the store is as it was and holds everything.
  bool named = false, moved = false;
  if (trim) {
    named = SecondName(path, aside, image);
    moved = named && ::rename(staged.c_str(), path.c_str()) == 0;
  } else {
    moved = RenameNoReplace(path, aside) == 0;
  }
  if (!moved) {
    // Nothing moved: what was named aside for it goes, and so does the note.
    if (named) ::unlink(aside.c_str());
    noted.pop_back();
    WriteNoted(path, noted, out.folderError);
    return fail();
  }
  if (!SyncFolderOf(path) && out.folderError == 0) out.folderError = errno ? errno : EIO;
  out.tell.push_back({*number, count});
}

}  // namespace

AsideOutcome MoveStoreAsideBeside(const std::string& systemPath, AsideMove move, const BesideStop& stop, int tries) {
  AsideOutcome out;
  LockedFile store;
  const LockedFile::Got got = store.Lock(systemPath, stop, tries);
  if (got == LockedFile::Got::kBusy || got == LockedFile::Got::kFailed) {
    out.step = got == LockedFile::Got::kBusy ? Step::kBusy : Step::kFailed;
    return out;
  }
  bool exists = got == LockedFile::Got::kLocked;
  out.step = Step::kDone;
  std::vector<NotedMove> noted = ReadNoted(systemPath);
  if (!noted.empty()) {
    const size_t before = noted.size();
    if (SettleNoted(systemPath, exists ? &store : nullptr, noted, out)) exists = false;
    if (noted.size() != before && !WriteNoted(systemPath, noted, out.folderError)) out.step = Step::kFailed;
  }
  if (move == AsideMove::kNone || !exists || store.st.st_size <= kFtp2StoreLimit || out.step != Step::kDone) return out;
  MoveLocked(systemPath, store, move, noted, stop, out);
  return out;
}

int ForgetToldMovesBeside(const std::string& systemPath, const std::vector<AsideWord>& told) {
  std::vector<NotedMove> noted = ReadNoted(systemPath);
  const size_t before = noted.size();
  std::erase_if(noted, [&](const NotedMove& m) {
    return std::any_of(told.begin(), told.end(), [&](const AsideWord& w) { return w.number == m.number; });
  });
  int folderError = 0;
  if (noted.size() != before) WriteNoted(systemPath, noted, folderError);
  return folderError;
}

bool HasUntoldMoves(const std::string& systemPath) {
  struct stat st {};
  return ::lstat(ListPath(systemPath).c_str(), &st) == 0;
}

}  // namespace dh
