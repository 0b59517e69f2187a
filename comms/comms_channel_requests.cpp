// The logger requests the channel's own steps start, chosen by the call's model.
#include "comms/comms_channel.h"

namespace dh {

int CCommsChannel::SendIdentifyRequest() { return kNoRequest; }
int CCommsChannel::SendIdentifyRequestPlain() { return kNoRequest; }
int CCommsChannel::SendCommandQByModel(uint8_t, uint8_t) { return kNoRequest; }
int CCommsChannel::SendCommandTByModel(uint8_t) { return kNoRequest; }
int CCommsChannel::SendRestart(const RestartRequest&) { return kNoRequest; }
void CCommsChannel::WriteCallLogLine() {}

}  // namespace dh
