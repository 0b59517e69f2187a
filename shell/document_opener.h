// Opening a document the way the desktop does: the file handed to "xdg-open", started
// without a shell and not waited for. Tests replace the opener to record what was asked.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/companion_programs.h"  // ChildExitStatus

namespace dh {

using DocumentOpenHook = std::function<bool(const std::string& path)>;

// Opens the document at path; false when the viewer could not be started.
bool OpenDocument(const std::string& path);

// Replaces the opener (nullptr restores the desktop's); returns the one replaced.
DocumentOpenHook SetDocumentOpenHook(DocumentOpenHook hook);

// Starts program with the path as its one argument, found on the PATH; the children
// started earlier that have ended are reaped. False when it could not be started.
bool SpawnViewer(const std::string& program, const std::string& path);

// Starts argv[0], found on the PATH, with exactly the given arguments (no shell), its input
// from /dev/null. 0 and the child's pid, or the errno of the failed start.
int SpawnTracked(const std::vector<std::string>& argv, pid_t* pid);

}  // namespace dh
