#include "shell/document_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "platform/context.h"

extern char** environ;

namespace dh {

namespace {

DocumentOpenHook& Hook() {
  static DocumentOpenHook hook;
  return hook;
}

// Viewers we started and have not yet seen end. They are reaped without waiting: the
// viewer may stay open as long as the operator likes.
std::vector<pid_t>& Children() {
  static std::vector<pid_t> children;
  return children;
}

void ReapEnded() {
  auto& kids = Children();
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [](pid_t pid) {
                              int status = 0;
                              return ::waitpid(pid, &status, WNOHANG) != 0;
                            }),
             kids.end());
}

}  // namespace

bool SpawnViewer(const std::string& program, const std::string& path) {
  ReapEnded();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  Children().push_back(pid);
  return true;
}

bool OpenDocument(const std::string& path) {
  if (Hook()) return Hook()(path);
  if (SpawnViewer("xdg-open", path)) return true;
  Ctx().Report(ReportLevel::Warning, "The document " + path + " could not be opened: xdg-open could not be started.");
  return false;
}

DocumentOpenHook SetDocumentOpenHook(DocumentOpenHook hook) {
  DocumentOpenHook old = std::move(Hook());
  Hook() = std::move(hook);
  return old;
}

}  // namespace dh
