/*
 * Turns what the operator typed into queued SMS text jobs. CheckSmsToSend vets the message and the
 * typed numbers and has to pass before SendSms, which does not test the typed numbers again.
 * SendSms splits both lists, looks up the loggers' numbers through a callback and hands the
 * destinations to QueueSmsText, which picks the call list or the remote queue by run mode.
 * Failures are gathered in a SendSmsResult, which SendSmsProblems words for the operator.
 * LoggerDbSmsNumbers supplies a callback backed by the logger database.
 */
#include "dialogs/send_sms.h"

#include <cctype>
#include <memory>

#include "core/config_record.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "dialogs/remote_request_sink.h"
#include "platform/textformat.h"
#include "shell/call_list.h"

namespace dh {

namespace {
constexpr int64_t kDay = 86400;
constexpr int64_t kThreePm = 15 * 3600;

std::string WithoutBlanks(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}
}  // namespace

int64_t DefaultSendTime(int64_t now) {
  // The day's seconds counted from the day's start even before 1970.
  int64_t s = now % kDay;
  if (s < 0) s += kDay;
  // At second 50000 of a day the result is that day's second 54000; at 54001 it is second 54000 of
  // the next day. For now = -1, s becomes 86399 and the result is 54000.
  return s <= kThreePm ? now - s + kThreePm : now - s + kDay + kThreePm;
}

std::vector<std::string> SplitSemicolonList(const std::string& text) {
  std::vector<std::string> items;
  std::string item;
  // The added ';' closes the last item, which would otherwise be lost: " 12 3;;45" gives "123" and
  // "45".
  for (char c : WithoutBlanks(text) + ';') {
    if (c != ';') {
      item += c;
      continue;
    }
    if (!item.empty()) items.push_back(item);
    item.clear();
  }
  return items;
}

bool IsSendableNumber(const std::string& number) {
  size_t i = !number.empty() && number[0] == '+' ? 1 : 0;
  const size_t digits = number.size() - i;
  if (digits < 1 || digits > kMaxSmsNumberDigits) return false;
  for (; i < number.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(number[i]))) return false;
  return true;
}

std::string ModemTestNumbers(const CCallList& list, const std::function<std::string(int slot)>& ownNumber) {
  std::string numbers;
  for (int slot = 0; slot < cfg::kPortSlots; ++slot) {
    if (!list.PortRequested(kReqSmsService, slot)) continue;
    if (!numbers.empty()) numbers += ';';
    numbers += ownNumber(slot);
  }
  return numbers;
}

SendSmsChoosers SendSmsChooserStates(bool reply, bool anyNumber, bool anyLogger) {
  return {!reply && anyNumber, !reply && anyLogger};
}

std::string ModemTestText() {
  return std::string(Txt(1112)) + "\r\n" + Txt(1113) + "\r\n" + Txt(1114);
}

std::string CheckSmsToSend(const std::string& message, const std::string& numbers) {
  if (message.empty()) return Txt(1102);
  if (message.size() > kMaxSmsTextLength) return FormatText(Txt(691), int(message.size()), int(kMaxSmsTextLength));
  // An empty list of numbers passes, so a message meant for loggers alone is not refused; the
  // loggers' own numbers are tested in SendSms.
  for (const std::string& n : SplitSemicolonList(numbers))
    if (!IsSendableNumber(n)) return FormatText(Txt(692), n);
  return "";
}

bool QueueSmsText(const SmsRequestTarget& target, const std::string& number, const std::string& text,
                  int64_t sendTime) {
  if (target.runMode == 1) {
    if (!target.remote) return false;
    RemoteRequest r;
    r.letter = 'T';
    r.due = sendTime;
    r.period = 0;
    r.number = number;
    r.text = text;
    // Plain text carries no identity field, so the serving instance has no number to fill in and
    // no checksum to renew.
    r.insertOffset = -1;
    r.insertRoom = -1;
    r.checkPosition = -1;
    return target.remote->SendRemoteRequest(r);
  }
  if (!target.callList) return false;
  std::unique_ptr<CallEntry> job = target.callList->CreateSmsTextJob(number, text, sendTime);
  if (!job) return false;
  target.callList->QueueJob(*job, 'T', sendTime, 0, nullptr, nullptr, 0);
  return true;
}

LoggerSmsNumber LoggerDbSmsNumbers(const std::string& dataFolder) {
  // std::function needs a copyable callable, so the database and its flag are held by shared_ptr:
  // copies of the callback share one database and do not open it again.
  auto db = std::make_shared<CRecordDb>();
  auto opened = std::make_shared<bool>(false);
  return [db, opened, dataFolder](const std::string& id, std::string* number) {
    if (!*opened) {
      db->OpenLoggerDb(dataFolder, false);
      *opened = true;
    }
    CLoggerRecord record;
    if (db->ReadLoggerRecord(id, record.data()) != kRecordOk) return false;
    *number = record.Mobile();
    return true;
  };
}

SendSmsResult SendSms(const SmsRequestTarget& target, const std::string& numbers, const std::string& loggers,
                      const std::string& message, int64_t sendTime, const LoggerSmsNumber& loggerNumber) {
  SendSmsResult result;
  auto queue = [&](const std::string& number) {
    if (QueueSmsText(target, number, message, sendTime))
      ++result.queued;
    else
      result.failedNumbers.push_back(number);
  };
  // Repeats are not merged: a number typed twice, or shared with a listed logger, is queued once
  // per mention.
  for (const std::string& number : SplitSemicolonList(numbers)) queue(number);
  for (const std::string& id : SplitSemicolonList(loggers)) {
    if (id.size() != kLoggerIdLength) continue;
    std::string number;
    if (!loggerNumber || !loggerNumber(id, &number)) continue;
    if (!IsSendableNumber(number)) {
      result.loggersWithoutNumber.push_back(id);
      continue;
    }
    // A refusal here lists the logger's number, not its identity, among the failed numbers.
    queue(number);
  }
  return result;
}

std::string SendSmsProblems(const SendSmsResult& result) {
  std::string text;
  auto list = [](const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& s : items) joined += (joined.empty() ? "" : ", ") + s;
    return joined;
  };
  if (!result.failedNumbers.empty()) text += FormatText(Txt(693), list(result.failedNumbers));
  if (!result.loggersWithoutNumber.empty()) {
    if (!text.empty()) text += "\n\n";
    text += FormatText(Txt(694), list(result.loggersWithoutNumber));
  }
  return text;
}

}  // namespace dh
