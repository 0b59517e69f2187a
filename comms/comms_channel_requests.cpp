// The logger requests the channel's own steps start, chosen by the call's model: the
// identification of code 1 and 52 and the logging restarts of codes 51 and 70.
#include <algorithm>

#include "comms/comms_channel.h"

namespace dh {
namespace {

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Turns a sender's yes or no into the step result: true gives 0, false gives kNoRequest, the same
// value the callers return when they send nothing at all.
int Started(bool started) { return started ? 0 : kNoRequest; }

}  // namespace

// The model alone picks the framing, and the first matching test wins. Model 11, for example,
// passes the first three tests and leaves through SendBscRequestSlow.
int CCommsChannel::SendIdentifyRequest() {
  const int model = GetLoggerModelCode();
  const Header header = HeaderBytes();
  // These two must be stopped here, because a model that matches no test below is sent the command
  // 10 form.
  if (model == 55 || model == 64) return kNoRequest;
  if (IsIn(model, {3, 50})) return Started(SendCommand20('H', nullptr, 0, header));
  if (IsIn(model, {10, 61, 62})) return Started(SendBscPagedRequest('H', nullptr, 0, 0, 0, header));
  if (IsIn(model, {11, 66})) return Started(SendBscRequestSlow('H', nullptr, 0, 0, 0, 0, header));
  if (IsIn(model, {12, 13, 56, 60, 63, 65, 68}))
    return Started(SendBscRequest('H', nullptr, 0, 0, 0, 0, header, 50));
  // Models 49 and 53 are asked with a lower-case 'h'; the other branches send 'H'.
  if (model == 49) return Started(SendCommand50('h', nullptr, 0, header, 1500));
  if (model == 53) return Started(SendCommand40('h', nullptr, 0, header, 1500));
  // The last argument is true on every port kind except 1; SendRestart passes the same test for
  // its SynAcked form.
  if (model == 58) return Started(SendBscAckRequestB('H', 0, nullptr, 0, 0, 0, header, portKind_ != 1));
  if (model == 59) return Started(SendBscUnitRequest('H', nullptr, 0, 0, 0, header));
  // The default for every model not named above, with the model code narrowed to one byte for the
  // request.
  return Started(SendCommand10('H', nullptr, 0, uint8_t(model), header));
}

// Unlike SendIdentifyRequest, this refuses no model: 55 gets a text frame, and 64 goes out in the
// command 10 form like the rest.
int CCommsChannel::SendIdentifyRequestPlain() {
  const int model = GetLoggerModelCode();
  if (model == 55) return Started(SendTextFrameRequest("GET L=2 S=0 F=0", 3));
  return Started(SendCommand10('H', nullptr, 0, uint8_t(model), HeaderBytes()));
}

// The framing comes from r.send, not from the model, so the caller must have matched it to the
// logger. Each form sends 'W' with the request's bytes as they stand.
int CCommsChannel::SendRestart(const RestartRequest& r) {
  const uint8_t* data = r.data.data();
  const size_t n = r.data.size();
  const Header header = HeaderBytes();
  switch (r.send) {
    case RestartSend::Command10: return Started(SendCommand10('W', data, n, GetLoggerModelCode(), header));
    case RestartSend::Command20: return Started(SendCommand20('W', data, n, header));
    case RestartSend::SynPaged: return Started(SendBscPagedRequest('W', data, n, 0, 0, header));
    case RestartSend::SynPlain: return Started(SendBscRequest('W', data, n, 0, 0, 0, header, 50));
    case RestartSend::SynAcked: return Started(SendBscAckRequestB('W', 0, data, n, 0, 0, header, portKind_ != 1));
    case RestartSend::SynUnit: return Started(SendBscUnitRequest('W', data, n, 0, 0, header));
    case RestartSend::SohCommand50: return Started(SendCommand50('W', data, n, header, 1500));
    case RestartSend::SohCommand40: return Started(SendCommand40('W', data, n, header, 1500));
    case RestartSend::None: break;
  }
  // Reached for RestartSend::None, so a restart without a sender reports that no request went out.
  return kNoRequest;
}

}  // namespace dh
