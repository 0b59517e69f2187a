// Steps of the channel whose work belongs to the download, archive, set-up and packet
// parts of the program. Each does here the least a call needs: a request step starts
// nothing (255), so the script goes on with its next code.
#include "comms/comms_channel.h"

namespace dh {

int CCommsChannel::StartDownloadStep() {
  if (downloadStarter_) return downloadStarter_(*this);
  return kNoRequest;
}

void CCommsChannel::PrepareArchiveInfo(uint16_t, int, char) {
  if (currentCall_) ClearChannelSlots(*currentCall_);
}

int8_t CCommsChannel::WriteArchives(int) { return int8_t(-1); }

}  // namespace dh
