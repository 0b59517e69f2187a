#include "shell/inert_channel.h"

namespace dh {

CInertChannel::CInertChannel(const CommsChannelSettings& settings) : settings_(settings), record_(12476, 0) {}

void CInertChannel::StartCall() {
  current_ = nullptr;
  callState_ = kCallNone;
  if (PortTypeUsesNoSerialPort(settings_.portType)) {
    channelState_ = kChannelReady;
    openResult_ = -1;
  } else {
    // No engine behind this channel: its port is reported as not opened.
    channelState_ = kChannelPortNotOpen;
    openResult_ = -12;
  }
}

uint8_t CInertChannel::PortKind() const { return PortKindOf(settings_.portType); }

}  // namespace dh
