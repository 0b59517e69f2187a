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

int CCommsChannel::AppendPendingJobSteps(int position) {
  // With no pending set-up jobs: identification, download and, on a line that is not a
  // direct cable, the logger's sign-off.
  position = Put(position, kCodeIdentify);
  position = Put(position, kCodeDownload);
  if (portKind_ != 1) position = Put(position, kCodeSignOff);
  return position;
}

int CCommsChannel::WriteEntriesBlock() { return kNoRequest; }
int CCommsChannel::WriteSetupBlock() { return kNoRequest; }
int CCommsChannel::WriteWindowBlock() { return kNoRequest; }
int CCommsChannel::SetLoggerClock() { return kNoRequest; }
int CCommsChannel::SetLoggerDate() { return kNoRequest; }
int CCommsChannel::ReadLoggerSetup() { return kNoRequest; }
int CCommsChannel::WriteEntriesFrame() { return kNoRequest; }
int CCommsChannel::WriteFrameSetup(int) { return kNoRequest; }
int CCommsChannel::RequestChannelStatusA() { return kNoRequest; }
int CCommsChannel::RequestChannelStatusB() { return kNoRequest; }
int CCommsChannel::RequestChannelSamplesA() { return kNoRequest; }
int CCommsChannel::RequestChannelSamplesB() { return kNoRequest; }
int CCommsChannel::SendStatusBlockA() { return kNoRequest; }
int CCommsChannel::SendStatusBlockB() { return kNoRequest; }
int CCommsChannel::SendSampleBlockA() { return kNoRequest; }
int CCommsChannel::SendSampleBlockB() { return kNoRequest; }
int CCommsChannel::StoreChannelSamplesA(int) { return kNoRequest; }
int CCommsChannel::StoreChannelSamplesB(int) { return kNoRequest; }
void CCommsChannel::ClearPendingJobFlag(int) {}
void CCommsChannel::ClearSecondJobFlag(int) {}
void CCommsChannel::StoreSetupReply() {}
void CCommsChannel::StoreFrameSetupReply() {}
void CCommsChannel::StoreFrameSetupReplyB() {}
bool CCommsChannel::RunPacketHandler(int) { return false; }

}  // namespace dh
