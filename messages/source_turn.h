// The message sources of all ports (the FTP fetches, the folder import, the data server's
// fetch, the uploads and the posts) take one turn: one source of the installation runs at a
// time, to its end, and a source that falls due meanwhile waits, in the order they asked.
// Two runs at once would take one site's files, one folder or one server's messages twice,
// or send one file twice; one at a time, what one run left is found whole by the next.
//
// Nothing waits on the window thread for a turn: a source that must wait is started from
// the loop once its turn has come, and its port's panel says what it waits for.
//
// A run cut short by its port going (the program's close, a reload of the ports) passes the
// turn on only once everything the run left behind has gone: its work beside the window
// thread ended and its posted slices dropped. The next source never overlaps what a cut run
// still does.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "messages/message_steps.h"

namespace dh {

class ICommsChannel;

// What a source is, for the panel of a port waiting for it.
enum class MessageSource { kSmsFetch, kGprsFetch, kFolderImport, kServerFetch, kUpload, kPost };

// A source's hold on the turn. It passes the turn on when Pass is called (the run ended) or
// when its last copy goes (the run was cut, and nothing of it is left to hold one).
class SourceTurnHold {
 public:
  SourceTurnHold() = default;
  ~SourceTurnHold();
  SourceTurnHold(const SourceTurnHold&) = delete;
  SourceTurnHold& operator=(const SourceTurnHold&) = delete;
  void Pass();

 private:
  bool passed_ = false;
};
using SourceTurn = std::shared_ptr<SourceTurnHold>;

// Runs start for the channel when the turn comes to it: at once when no source is under way
// or waiting, else from the loop once those that asked before it have ended. The run keeps
// the turn it is given in whatever goes on with its work, and passes it on as it ends. A port
// that goes while it waits gives its place up (start never runs).
void TakeSourceTurn(ICommsChannel& channel, MessageSource source, std::function<void(SourceTurn)> start);

// The same for a source whose end is a StepDone: the turn is passed on, then done is called.
using SourceBody = std::function<void(ICommsChannel&, MessageSteps::StepDone)>;
void TakeSourceTurn(ICommsChannel& channel, MessageSource source, MessageSteps::StepDone done, SourceBody body);

// The text a waiting port shows: which port's source it waits for (the port named as its
// panel is).
std::string SourceWaitText(const std::string& holderName, MessageSource holder);

// Whether a source holds the turn, and how many wait for it (tests).
bool SourceTurnHeld();
size_t SourcesWaiting();

}  // namespace dh
