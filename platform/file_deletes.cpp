/*
 * Deletes a batch of files from one folder in two steps: a preparing call resolves the paths and
 * sorts each name into plain, path or refused, and a second call works through those lists and
 * tallies the outcome. The asynchronous entry point chains the two through a worker and passes the
 * tally to the caller's callback. The test observer is the one piece of state shared between
 * calls, and it is read without a lock, so set it while no deletes run.
 */
#include "platform/file_deletes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/context.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {
namespace {

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

std::function<void(const std::string&)>& DeleteObserver() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

// The reason is taken only while the list is still empty, so it must be set before the name is
// added.
void Failed(DeletesDone& out, const std::string& name, int error) {
  if (out.failed.empty()) out.firstError = std::strerror(error);
  out.failed.push_back(name);
}

}  // namespace

FolderDeletes PrepareFolderDeletes(const std::string& folder, const std::vector<std::string>& names) {
  FolderDeletes d;
  d.folder = folder;
  d.systemFolder = ResolvePath(folder);
  for (const std::string& name : names) {
    if (IsPlainName(name)) {
      d.names.push_back(name);
    } else if (const std::string path = JoinPath(folder, name); PathIsUnder(path, folder)) {
      d.paths.push_back(ResolvePath(path));
      d.pathNames.push_back(name);
    } else {
      d.refused.push_back(name);
    }
  }
  return d;
}

DeletesDone DeleteInFolder(const FolderDeletes& d, const BesideStop& stop) {
  DeletesDone out;
  for (const std::string& name : d.refused) Failed(out, name, EPERM);
  // O_PATH gives a handle that serves only to anchor the calls below, so the folder need not be
  // readable. The errno is saved at once because later calls overwrite it.
  const int dir = ::open(d.systemFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int dirError = dir < 0 ? errno : 0;
  for (size_t i = 0; i < d.names.size(); ++i) {
    if (stop.Requested()) {
      // Name i has not been touched yet: with 5 names and a stop seen at i = 2, 3 are untried.
      out.untried += d.names.size() - i;
      break;
    }
    const std::string& name = d.names[i];
    if (DeleteObserver()) DeleteObserver()(name);
    if (dir < 0) {
      // The folder gone takes its files with it.
      if (dirError == ENOENT) ++out.deleted;
      else Failed(out, name, dirError);
      continue;
    }
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) ++out.deleted;
      else Failed(out, name, errno);
    } else if (S_ISLNK(st.st_mode)) {
      // Put in its place since it was listed: what it points at is no file of this folder.
      Failed(out, name, ELOOP);
    } else if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) {
      // ENOENT here means the file vanished after the fstatat, which still counts as deleted.
      ++out.deleted;
    } else {
      Failed(out, name, errno);
    }
  }
  if (dir >= 0) ::close(dir);
  for (size_t i = 0; i < d.paths.size(); ++i) {
    if (stop.Requested()) {
      out.untried += d.paths.size() - i;
      break;
    }
    if (DeleteObserver()) DeleteObserver()(d.pathNames[i]);
    if (::unlink(d.paths[i].c_str()) == 0 || errno == ENOENT) ++out.deleted;
    else Failed(out, d.pathNames[i], errno);
  }
  return out;
}

void DeleteFilesBeside(BesideWork& work, const std::string& folder, const std::vector<std::string>& names,
                       std::function<void(DeletesDone&)> done) {
  // The callback runs before this call returns, as it also does when the work cannot start.
  if (names.empty()) {
    DeletesDone none;
    done(none);
    return;
  }
  // Shared, not copied with the work: a batch of thousands of names.
  auto deletes = std::make_shared<const FolderDeletes>(PrepareFolderDeletes(folder, names));
  // Held by shared pointer so the callback is still here to call if Start refuses the work.
  auto then = std::make_shared<std::function<void(DeletesDone&)>>(std::move(done));
  const bool started = work.Start<DeletesDone>(
      [deletes](const BesideStop& stop) { return DeleteInFolder(*deletes, stop); },
      [then](DeletesDone& out) { (*then)(out); });
  if (!started) {
    DeletesDone out;
    for (const std::string& name : names) Failed(out, name, EBUSY);
    (*then)(out);
  }
}

void SetFileDeleteObserverForTesting(std::function<void(const std::string& name)> observer) {
  DeleteObserver() = std::move(observer);
}

void ReportFailedDeletes(const std::string& where, const DeletesDone& done) {
  if (done.failed.empty()) return;
  Ctx().Report(ReportLevel::Warning,
               StrPrintf("%d of the files in %s could not be deleted (%s); they are still there.",
                         int(done.failed.size()), where.c_str(), done.firstError.c_str()));
}

}  // namespace dh
