// The one way this program starts other programs: posix_spawn of a given file with a given
// argument vector, never through a shell, and the one place that reaps them.
//
// A started program is never waited for here. Its end is picked up without blocking
// (ProgramExitStatus), so whoever started it looks again later, from a timer or a later
// pass of its own work.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dh {

struct ProgramStart {
  std::string program;            // the file to run, as a path (or a name to look up, see searchPath)
  std::vector<std::string> args;  // the whole argument vector, args[0] included
  std::string folder;             // its working folder; empty: ours
  // Entries added to our environment; an entry replaces an inherited one of its name.
  std::vector<std::string> extraEnvironment;
  bool searchPath = false;        // look the program up in PATH
  // Standard output and error on /dev/null too (standard input always is).
  bool quietOutput = false;
  // Only descriptors 0-2 reach the program, whatever we have open without close-on-exec.
  bool closeOtherFiles = false;
  // Its own session and process group (the group id is its pid), so that it and whatever
  // it starts can be stopped together with StopProgramGroup.
  bool ownSession = false;
};

// 0 and the child's pid, or the errno of the failed start (a missing or non-executable
// file included).
int StartProgram(const ProgramStart& start, pid_t* pid);

// How a program started here ended, without waiting: nothing while it runs; its exit code,
// or 128 + the signal that ended it. Every child is reaped here, so its status is kept
// until asked for (the newest 256).
std::optional<int> ProgramExitStatus(pid_t pid);

// Kills the process group of a program started with ownSession (SIGKILL); it is reaped
// like any other. False when it was not ours or has already been reaped.
bool StopProgramGroup(pid_t pid);

// True while the child has not been reaped.
bool IsProgramRunning(pid_t pid);

}  // namespace dh
