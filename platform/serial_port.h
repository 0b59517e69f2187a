// Serial ports on termios in place of the Windows comm API. "COMn" is the link
// devices/comn in the program folder when there is one, else /dev/ttyS(n-1). A port is
// held exclusively (TIOCEXCL and a flock that other instances see), and reads and writes
// never block: a read takes what the driver holds now. The descriptor can be watched for
// bytes (the timer host's descriptor watch) so that nobody has to wait on a read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

// Open and settings failures; callers that keep them in a byte read 251, 247, 253, 255.
enum SerialPortResult : int {
  kPortOk = 0,
  kPortAnyFailure = -1,
  kPortBadSettings = -3,
  kPortNoSuchPort = -5,
  kPortAccessDenied = -9,
};

// Frame types: 1 7E1, 2 8E1, 3 8O1, 4 7N1, 5 7O1, any other 8N1.
struct FrameFormat {
  int dataBits;
  char parity;  // 'N', 'E', 'O'
};
FrameFormat FrameFormatOf(int frameType);

// Baud code of the port table: 1 1200, 2 2400, 3 4800, 4 9600, 5 19200, 6 38400,
// 7 57600, 8 115200, 9 230400, any other 300.
int PortBaudFromCode(int code);

// The device "COM<portIndex + 1>" stands for (see above).
std::string SerialDevicePath(int portIndex);

// What the engine needs of a port. Tests give the engine a scripted one.
class ISerialPort {
 public:
  virtual ~ISerialPort() = default;
  virtual bool IsOpen() const = 0;
  // Applies the line settings; kPortOk or kPortBadSettings.
  virtual int Configure(int baud, int frameType) = 0;
  virtual void SetDtr(bool on) = 0;
  // What has arrived, at most max bytes, without waiting; -1 on a failure (the device
  // went away or the line hung up).
  virtual long Read(uint8_t* buffer, size_t max) = 0;
  // How many bytes have arrived and wait to be read, without reading them; -1 when the
  // port cannot tell.
  virtual long BytesWaiting() { return -1; }
  // Writes what the driver takes at once; -1 on a failure.
  virtual long Write(const uint8_t* data, size_t n) = 0;
  virtual void ClearError() = 0;
  // Throws away everything queued in both directions.
  virtual void Purge() = 0;
  virtual void Close() = 0;
  // A descriptor that is readable when bytes have arrived; -1 when there is none to watch.
  virtual int WatchableFd() const { return -1; }
};

class SerialPort : public ISerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens COM<portIndex + 1>; kPortOk or a failure code.
  int Open(int portIndex);
  // Opens a device by its path.
  int OpenDevice(const std::string& device);

  bool IsOpen() const override { return fd_ >= 0; }
  int Configure(int baud, int frameType) override;
  void SetDtr(bool on) override;
  long Read(uint8_t* buffer, size_t max) override;
  long BytesWaiting() override;
  long Write(const uint8_t* data, size_t n) override;
  void ClearError() override {}
  void Purge() override;
  void Close() override;

  int Fd() const { return fd_; }
  int WatchableFd() const override { return fd_; }
  const std::string& Device() const { return device_; }

 private:
  int fd_ = -1;
  std::string device_;
  int configuredBaud_ = 0;
  int configuredFrame_ = 0;
};

// Sets a rate that has no Bxxx constant (termios2); false when the driver refuses it.
bool SetCustomBaud(int fd, int baud);
// The output rate the driver holds, whatever its form; -1 when it cannot be read.
int ReadLineBaud(int fd);

}  // namespace dh
