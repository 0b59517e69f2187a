#include "shell/document_opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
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

// How the children that were reaped ended, kept until asked for.
std::map<pid_t, int>& Ended() {
  static std::map<pid_t, int> ended;
  return ended;
}

void ReapEnded() {
  auto& kids = Children();
  kids.erase(std::remove_if(kids.begin(), kids.end(),
                            [](pid_t pid) {
                              int status = 0;
                              const pid_t r = ::waitpid(pid, &status, WNOHANG);
                              if (r == 0) return false;
                              if (r == pid) {
                                auto& ended = Ended();
                                if (ended.size() > 256) ended.erase(ended.begin());
                                ended[pid] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                              }
                              return true;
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

int SpawnTracked(const std::vector<std::string>& args, pid_t* pid) {
  ReapEnded();
  if (args.empty()) return EINVAL;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  const int rc = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  Children().push_back(child);
  if (pid) *pid = child;
  return 0;
}

std::optional<int> ChildExitStatus(pid_t pid) {
  ReapEnded();
  auto& ended = Ended();
  const auto it = ended.find(pid);
  if (it == ended.end()) return std::nullopt;
  const int status = it->second;
  ended.erase(it);
  return status;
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
