#include "shell/inert_channel.h"

namespace dh {

bool PortTypeUsesNoSerialPort(int t) { return t == 14 || t == 15 || t == 18 || t == 19 || t == 21; }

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

uint8_t CInertChannel::PortKind() const {
  switch (settings_.portType) {
    case 10:
    case 22: return 0;
    case 16: return 9;
    default: return settings_.portType;
  }
}

}  // namespace dh
