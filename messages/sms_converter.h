// The external converter of the messages this program does not decode itself: the
// converter program in the program folder is run for the message, its output file
// "fen_sms/<sender>" is read and each channel block of it is stored in the logger's series.
//
// The converter is never waited for. A run is started for one message and the message
// stays pending, as do the messages that come while it runs. The run's end is watched: when
// it ends its output is read and its message finished at once, and the next message waiting
// is started; a pass that meets the message after the run ended reads the output itself. A
// run still going after 5 seconds is killed with its whole process group, its output is not
// read and its message stays pending. One run at a time per installation.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messages/message_service.h"
#include "messages/message_steps.h"
#include "messages/sms_record.h"

namespace dh {

inline constexpr char kConverterProgram[] = "vqsmsor.exe";
inline constexpr char kConverterOutputFolder[] = "fen_sms";
inline constexpr int64_t kConverterDeadlineMs = 5000;
// The event-log kind of the converter's reports: not run, or stopped at the deadline.
inline constexpr int kConverterEventKind = 15;
// Output files longer than this are not converter output.
inline constexpr size_t kConverterOutputMax = 1 << 20;

// The converter's argument vector: its name, "-p" and the message as hexadecimal text (type,
// type extra, data; at most 199 bytes), "-t" and the sender, "-d" and the day, month and year
// of the message's time, two digits each.
std::vector<std::string> ConverterArguments(const SmsRecord& message);
// Where the converter writes its output for the sender; empty when the sender cannot name a
// file there.
std::string ConverterOutputPath(const std::string& sender);

// One channel block of the converter's output.
struct ConverterBlock {
  uint8_t day = 0, month = 0, year = 0, hour = 0, minute = 0;
  uint16_t interval = 0;
  uint8_t channel = 0;   // 1-based
  uint8_t unitKind = 0;
  int16_t a = 0, b = 0, c = 0;
  std::vector<int16_t> samples;
};

struct ConverterOutput {
  uint8_t status = 2;  // the message's status when nothing of the blocks is stored
  std::vector<ConverterBlock> blocks;  // the blocks that can be stored, in file order
};

// Reads the converter's output bytes. Status 2 when too short to hold the result, 10 when
// the converter reports the logger's setup file missing, else 1 with the blocks that can be
// stored: a block cut short by the end of the data or with a negative sample count ends the
// reading (the blocks before it stand); a block with interval 0, a channel outside 1..16 or
// a time that is not a real one is skipped.
ConverterOutput ParseConverterOutput(const std::vector<uint8_t>& bytes);

// The unit code of a block's unit kind for channel index c.
int ConverterUnitCode(int unitKind, int c);

// The running converter's pid, 0 when none runs.
pid_t ConverterRunPid();
// Looks at the run without waiting: reaps an ended run, kills one past its deadline.
void PollConverterRun();
// Forgets the run and the messages waiting for it (a test's clean slate, the end of the
// message service); a program still running is killed first.
void ResetConverterRun();
// How many messages wait for the converter.
size_t ConvertersWaiting();

// After a run ends (outside a store walk): its message, when it waits in the pending store,
// is finished at once, and the next message waiting for the converter is started. A walk
// holds this off while it runs (its messages meet their runs themselves) and calls it when
// it ends.
void ContinueConverterWork();
class ConverterWalkScope {
 public:
  ConverterWalkScope();
  ~ConverterWalkScope();
  ConverterWalkScope(const ConverterWalkScope&) = delete;
  ConverterWalkScope& operator=(const ConverterWalkScope&) = delete;
};
// A message whose forwarding failed: its run's end does not finish it and it does not wait
// for a run; the next pass over the pending store takes it.
void LeaveConvertedMessagePending(const SmsRecord& message);

// Fills the converter hook; the hook makes a processor over the channel for each call.
void InstallSmsConverterSteps(MessageSteps& steps, IMessageCallList& callList);

}  // namespace dh
