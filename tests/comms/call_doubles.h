// Recording stand-ins for what the shell and the message side give a comms channel: the
// error file, the pending count, the port panel, the SMS encoders and the listing hooks.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "comms/call_services.h"
#include "comms/channel_surface.h"
#include "comms/port_panel.h"
#include "comms/sms_services.h"

namespace dh::test {

class RecordingErrorFile : public IErrorFile {
 public:
  // The fields are copied out of the call entry at the time of the call, so an entry that the code
  // under test reuses or clears afterwards does not change what was recorded.
  struct Record {
    int code;
    std::string loggerId;
    int portSlot;
    ErrorArgs args;
    int32_t lastGoodCallTime;
  };
  // Nothing is written anywhere: the call is kept in order and the caller gets `answer`, whatever
  // the arguments.
  int AddError(const CallEntry& record, int portSlot, const ErrorArgs& args) override {
    // The values go in by position, so their order must stay that of the members of Record.
    records.push_back({record.ResultCode, record.LoggerId, portSlot, args, record.LastGoodCallTime});
    return answer;
  }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Record& r : records) codes.push_back(r.code);
    return codes;
  }
  // What AddError returns; a test sets another value to play a different outcome.
  int answer = 1;
  std::vector<Record> records;
};

class CountingPending : public IPendingCount {
 public:
  void IncrementPendingCount() override { ++count; }
  int count = 0;
};

// Counts, activity texts and details keep their whole history, while the state, column and status
// texts keep just the last value. The flags `abortHidden` and `failed` stay set once raised, so
// one panel cannot show a second raise.
class RecordingPanel : public IPortPanel {
 public:
  void SetCount(long n) override { counts.push_back(n); }
  void SetStateText(const std::string& text, int portType) override { state = text; }
  void HideAbort() override { abortHidden = true; }
  void SetColumn0(const std::string& text) override { column0 = text; }
  void SetColumn1(const std::string& text) override { column1 = text; }
  void SetStatusLine(const std::string& text, int image) override { statusLine = text; }
  void SetActivityText(const std::string& text) override { activities.push_back(text); }
  void ShowFailed() override { failed = true; }
  // 1 or 2 tells which of the two resets came last; 0 means neither has.
  void ResetWithCaption() override { caption = 1; }
  void ResetWithOtherCaption() override { caption = 2; }
  // The answer comes from the test, which sets `abortPressed` to play the operator.
  bool IsAbortPressed() const override { return abortPressed; }
  void AppendDetail(const std::string& text) override { details.push_back(text); }

  std::vector<long> counts;
  std::vector<std::string> activities, details;
  std::string state, column0, column1, statusLine;
  bool abortHidden = false, failed = false, abortPressed = false;
  int caption = 0;
};

// Encodes as a test chooses: a fixed PDU per message, or a refusal.
class FakeSmsEncoder : public ISmsEncoder {
 public:
  bool EncodeSmsSubmitPduText(const std::string& centre, const std::string& destination, bool international,
                              const std::string& text, EncodedPdu& out) override {
    // Recorded before the refusal is looked at, so a refused message still shows in `calls`. An
    // international "hello" to 447700900123 gives the body "447700900123|hello|intl".
    calls.push_back({centre, destination + "|" + text + (international ? "|intl" : "")});
    // On a refusal `out` keeps what the caller had in it.
    if (refuse) return false;
    out = result;
    return true;
  }
  bool EncodeSmsSubmitPduBinary(const std::string& centre, const std::string& destination, bool international,
                                const uint8_t* data, size_t length, EncodedPdu& out) override {
    // The string is built with its length, so zero bytes in the data are kept and do not end the
    // body early.
    calls.push_back({centre, destination + "|" + std::string(reinterpret_cast<const char*>(data), length) +
                                 (international ? "|intl" : "")});
    if (refuse) return false;
    out = result;
    return true;
  }
  bool refuse = false;
  EncodedPdu result;
  std::vector<std::pair<std::string, std::string>> calls;  // {centre, destination|body}
};

// All three hooks write to one vector, so a test checks the order of the calls together with their
// entries, as in "first:…", "next:…", "end".
class RecordingListingHooks : public ISmsListingHooks {
 public:
  void StartSmsListing(ICommsChannel& channel, const std::string& entry) override {
    events.push_back("first:" + entry);
  }
  void StoreModemSms(ICommsChannel& channel, const std::string& entry) override {
    events.push_back("next:" + entry);
  }
  void EndSmsListing(ICommsChannel& channel) override { events.push_back("end"); }
  std::vector<std::string> events;
};

}  // namespace dh::test
