// The machine's serial ports for the configuration: "COM1".."COMn", each annotated with
// the device attached to it as sysfs reports it. "COMn" is the link devices/comn in the
// program folder when there is one, else /dev/ttyS(n-1).
#pragma once

#include <string>
#include <vector>

namespace dh {

// Where the lists are read from; a test points them at a fixture tree.
struct ComPortRoots {
  std::string sysfs = "/sys";
  std::string dev = "/dev";
  std::string programFolder;  // empty: the platform context's program folder
};

// One serial device the kernel knows of.
struct SerialDeviceInfo {
  std::string tty;           // "ttyUSB0"
  std::string devPath;       // "/dev/ttyUSB0"
  std::string driver;        // "ftdi_sio", "serial8250", ... (empty when unknown)
  std::string product;       // the USB product text, empty when none
  std::string manufacturer;  // the USB manufacturer text, empty when none
  std::string byId;          // the name under /dev/serial/by-id, empty when none
  // What the port list shows after "COMn: ".
  std::string Describe() const;
};

// Serial devices with hardware behind them, sorted by tty name. Virtual consoles and
// 8250 slots without a UART are left out.
std::vector<SerialDeviceInfo> ListSerialDevices(const ComPortRoots& roots);
// The tty name that port n (1-based) opens: the target of devices/comn, else ttyS(n-1).
std::string ComPortTtyName(int port, const ComPortRoots& roots);

class CComPortList {
 public:
  // Annotation results.
  enum Status : int {
    kOk = 0,
    kSecurityFailed = -2,
    kLocatorFailed = -3,
    kConnectFailed = -4,
    kProxyFailed = -5,
    kQueryFailed = -6,
  };

  // Builds the list for n ports, repeating the build while the annotation fails, at most
  // 5 times in all.
  explicit CComPortList(int n, ComPortRoots roots = ComPortRoots{});
  virtual ~CComPortList() = default;

  // Makes the n names "COM%d" and annotates them; returns the names.
  const std::vector<std::string>& Build(int n);
  // Replaces each plain name whose port has a device by "COM%d: %s"; returns the status.
  int AnnotateFromSysfs(std::vector<std::string>& names);
  const std::vector<std::string>& GetNames(int* count = nullptr) const {
    if (count) *count = int(names_.size());
    return names_;
  }
  void FreeNames() { names_.clear(); }
  int LastStatus() const { return status_; }
  int Builds() const { return builds_; }

 private:
  ComPortRoots roots_;
  std::vector<std::string> names_;
  int status_ = kOk;
  int builds_ = 0;
};

}  // namespace dh
