// The engine's side of the serial port and of its two capture files.
#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/capture_file.h"
#include "comms/serial_comms.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {

int CSerialComms::OpenPort(int portIndex, int baud) {
  portIndex_ = portIndex;
  baud_ = baud;
  capturePath1_ = JoinPath(Ctx().programFolder, CaptureFileName1(portIndex));
  capturePath2_ = JoinPath(Ctx().programFolder, CaptureFileName2(portIndex));
  ResetAckChars();
  auto port = std::make_unique<SerialPort>();
  const int opened = port->Open(portIndex);
  if (opened != kPortOk) return opened;
  port_ = std::move(port);
  const int set = SetPortParams(baud, 0, 0, false);
  if (set != kPortOk) {
    ClosePort();
    return set;
  }
  port_->ClearError();
  // The line settles before the first transaction sends (it opens with a delay step).
  settleDueMs_ = Ctx().SteadyMs() + kOpenSettleMs;
  // A run killed while it typed a command left its start in the modem: the first modem
  // command clears the line, unless something clears it before (a port's initialisation
  // script does).
  lineMayHoldCut_ = true;
  return kPortOk;
}

void CSerialComms::AttachPort(std::unique_ptr<ISerialPort> port, int portIndex) {
  portIndex_ = portIndex;
  capturePath1_ = JoinPath(Ctx().programFolder, CaptureFileName1(portIndex));
  capturePath2_ = JoinPath(Ctx().programFolder, CaptureFileName2(portIndex));
  ResetAckChars();
  port_ = std::move(port);
}

void CSerialComms::ClosePort() {
  // No watch may be left on a descriptor that is about to close.
  if (watching_) UnwatchInput();
  watching_ = false;
  dtrDown_ = false;
  if (port_) port_->Close();
  port_.reset();
}

int LineBaud(int baud) {
  // The fastest rate of the port table, 230,400, has always been driven as 256,000 on
  // the line; every other rate goes as it is.
  return baud == 230400 ? 256000 : baud;
}

int CSerialComms::SetPortParams(int baud, uint8_t crMode, uint8_t frameType, bool dropDtr) {
  baud_ = baud;
  frameType_ = frameType;
  crMode_ = crMode;
  if (!port_) return kPortBadSettings;
  const int lineBaud = LineBaud(baud);
  if (port_->Configure(lineBaud, frameType) != kPortOk) return kPortBadSettings;
  if (dropDtr) {
    DropDtr();  // on again when the pause is over (RaiseDtr)
  } else {
    dtrDown_ = false;
    port_->SetDtr(true);
  }
  OnBaudChanged(baud);
  return kPortOk;
}

long CSerialComms::WritePort(const uint8_t* data, size_t n, bool progress) {
  long w = port_ ? port_->Write(data, n) : -1;
  if (w > 0) {
    writeFailures_ = 0;
    if (progress) ProgressStep(1);
    return w;
  }
  if (port_) port_->ClearError();
  if (++writeFailures_ > kMaxWriteFailures) {
    result_ = kResultWriteFailed;
    ForceStepTimeout();
  }
  return 0;
}

long CSerialComms::ReadPort(uint8_t* buffer, size_t max, bool progress, bool stripNul) {
  if (!port_ || max == 0) return 0;
  long n = port_->Read(buffer, max);
  if (n < 0) {
    port_->ClearError();
    return 0;
  }
  bytesRead_ += uint64_t(n);
  // A modem that answers calls by itself says so on the line, and a caller's data follows.
  if (n > 0 && cur_ == kStepListen) NoteModemMayBeOnline();
  if (stripNul && n > 0) {
    long kept = 0;
    for (long i = 0; i < n; ++i)
      if (buffer[i] != 0) buffer[kept++] = buffer[i];
    n = kept;
  }
  if (progress && n > 0) ProgressStep(4);
  return n;
}

void CSerialComms::FlushInput() {
  if (!port_) return;
  const auto sink = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
  const int64_t limitMs = int64_t(stepTimeout_) * tickPeriodMs_;
  const int64_t start = Ctx().SteadyMs();
  // While a modem command goes out, what is thrown away may be the start of its echo,
  // which the reply step has to know of to pass over the rest.
  const bool echoWatch = cur_ == kStepSend && NextCode() == kStepModemReply;
  // A line that keeps talking is cut off after the step's time-out.
  for (int rounds = 0; rounds < 4096; ++rounds) {
    const long n = ReadPort(sink.get(), kReadChunk, false, false);
    if (n <= 0) break;
    if (echoWatch) modemReply_.SeeDiscarded(sink.get(), size_t(n));
    if (Ctx().SteadyMs() - start >= limitMs) break;
  }
}

bool CSerialComms::RecreateCaptureFiles(bool both) {
  if (capturePath1_.empty()) {
    capturePath1_ = JoinPath(Ctx().programFolder, CaptureFileName1(portIndex_));
    capturePath2_ = JoinPath(Ctx().programFolder, CaptureFileName2(portIndex_));
  }
  const unsigned flags = OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kBinary | OpenFlag::kShareDenyWrite;
  DeleteFileSafe(capturePath1_, true);
  if (!capture1_.Open(capturePath1_, flags)) return false;
  if (!both) return true;
  DeleteFileSafe(capturePath2_, true);
  return capture2_.Open(capturePath2_, flags);
}

void CSerialComms::CloseCaptureFiles() {
  capture1_.Close();
  capture2_.Close();
}

bool CSerialComms::WriteCapture(CTextFile& file, const uint8_t* data, size_t n) {
  if (!file.IsOpen() || n == 0) return file.IsOpen();
  return file.Write(data, n);
}

std::string CSerialComms::CloseCaptureFile() {
  capture1_.Close();
  return capturePath1_;
}

int CSerialComms::ReadCaptureRaw(uint8_t* buffer, size_t count, const std::string* path) {
  if (!path) capture1_.Close();
  return dh::ReadCaptureRaw(path ? *path : capturePath1_, buffer, count);
}

int CSerialComms::ReadHexCapture(uint8_t* buffer, size_t count, bool endRequired, const std::string* path) {
  if (!path) capture1_.Close();
  return dh::ReadHexCapture(path ? *path : capturePath1_, buffer, count, endRequired);
}

}  // namespace dh
