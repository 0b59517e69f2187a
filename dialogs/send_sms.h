// What the Send SMS dialog decides and queues: the default send time, the destination
// lists, the modem test's numbers, the checks made before anything is queued, and one SMS
// text job per destination (in the remote viewer, one remote request per destination).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dialogs/sms_requests.h"

namespace dh {

class CCallList;

// An SMS holds at most this many characters of text.
constexpr size_t kMaxSmsTextLength = 160;
// Destination numbers: an optional '+' and 1 to this many digits.
constexpr size_t kMaxSmsNumberDigits = 20;
// Loggers are named by identities of exactly this length.
constexpr size_t kLoggerIdLength = 7;

// The next 15:00 of the program clock (today's when now is at most 15:00:00).
int64_t DefaultSendTime(int64_t now);

// The items of a ';'-separated list with every blank removed; empty items are left out.
std::vector<std::string> SplitSemicolonList(const std::string& text);

// True for an optional '+' followed by 1 to 20 digits.
bool IsSendableNumber(const std::string& number);

// The own numbers of the ports whose SMS service is on, ';'-joined in slot order.
// ownNumber gives a slot's configured own number.
std::string ModemTestNumbers(const CCallList& list, const std::function<std::string(int slot)>& ownNumber);
// The modem test's message: texts 1112, 1113 and 1114 on three lines.
std::string ModemTestText();

// The dialog's choosers of numbers and loggers: a reply goes to its sender alone, and a
// chooser with nothing to choose from (an empty phone book, no logger in the list) cannot
// act, so its button is disabled rather than pressed for nothing.
struct SendSmsChoosers {
  bool toNumbers, toLoggers;
};
SendSmsChoosers SendSmsChooserStates(bool reply, bool anyNumber, bool anyLogger);

// Checks made before the operator is asked to confirm: the text of the error box, or empty
// when the message can be sent. An empty message, a message longer than an SMS, or a
// number that is not a telephone number is refused.
std::string CheckSmsToSend(const std::string& message, const std::string& numbers);

// Queues one SMS text to a number, due at sendTime: a job of the call list, or in the
// remote viewer (run mode 1) a remote request of kind 'T'. False when nothing was queued.
bool QueueSmsText(const SmsRequestTarget& target, const std::string& number, const std::string& text,
                  int64_t sendTime);

// A logger's SMS number as its record holds it; false when the record cannot be read.
using LoggerSmsNumber = std::function<bool(const std::string& loggerId, std::string* number)>;
// Reads the numbers from the logger database of a data folder (opened on first use).
LoggerSmsNumber LoggerDbSmsNumbers(const std::string& dataFolder);

struct SendSmsResult {
  int queued = 0;
  // Numbers whose job or request could not be queued.
  std::vector<std::string> failedNumbers;
  // Loggers whose record holds no number that can be sent to.
  std::vector<std::string> loggersWithoutNumber;
};
// Queues the message to every number and then to every logger of the two lists. Logger
// items that are not 7 characters long, or whose record cannot be read, are passed over.
SendSmsResult SendSms(const SmsRequestTarget& target, const std::string& numbers, const std::string& loggers,
                      const std::string& message, int64_t sendTime, const LoggerSmsNumber& loggerNumber);
// The text of the box that names what SendSms could not queue; empty when all went.
std::string SendSmsProblems(const SendSmsResult& result);

}  // namespace dh
