/*
 * Works out which kernel tty each COM number opens and describes the hardware behind it.
 * ListSerialDevices scans class/tty below the sysfs root, ComPortTtyName turns a port number into
 * a tty name, and AnnotateFromSysfs joins the two on that name, adding the text from Describe. The
 * constructor drives Build, which refills the names and stores the status that decides whether to
 * build again.
 */
#include "core/com_port_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/context.h"

namespace dh {

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute, without its line end.
std::string ReadAttribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  // An unreadable or empty attribute gives an empty text, so callers cannot tell it from a missing
  // one.
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// Reads one link level only and need not find the target, so a dangling link still yields a name.
// A link to ../../ttyUSB0 gives "ttyUSB0"; a path that is no link gives an empty text.
std::string LinkTargetName(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  return target.filename().string();
}

// USB product and maker texts sit on the USB device, a few levels above the tty's device.
void FindUsbTexts(const fs::path& device, const fs::path& sysfsRoot, SerialDeviceInfo& info) {
  std::error_code ec;
  // The device entry is resolved to its real path first, because parent_path only cuts text: the
  // parents of the unresolved path would lead through class/tty, not up the device tree.
  fs::path p = fs::canonical(device, ec);
  if (ec) return;
  const fs::path root = fs::weakly_canonical(sysfsRoot, ec);
  for (int level = 0; level < 6 && !p.empty() && p != root && p != p.root_path(); ++level) {
    if (fs::exists(p / "product", ec)) {
      info.product = ReadAttribute(p / "product");
      info.manufacturer = ReadAttribute(p / "manufacturer");
      return;
    }
    p = p.parent_path();
  }
}

}  // namespace

std::string SerialDeviceInfo::Describe() const {
  // With product "USB Serial", driver "ftdi_sio" and tty "ttyUSB0" the result is "USB Serial
  // [ftdi_sio] (ttyUSB0)".
  std::string text = !product.empty() ? product : (!byId.empty() ? byId : std::string("Serial port"));
  if (!driver.empty()) text += " [" + driver + "]";
  text += " (" + tty + ")";
  return text;
}

std::vector<SerialDeviceInfo> ListSerialDevices(const ComPortRoots& roots) {
  std::vector<SerialDeviceInfo> out;
  std::error_code ec;
  const fs::path classDir = fs::path(roots.sysfs) / "class" / "tty";
  if (!fs::is_directory(classDir, ec)) return out;

  // Names under /dev/serial/by-id, by the tty they point to.
  std::vector<std::pair<std::string, std::string>> byId;
  // The by-id folder may be absent; the devices are then listed with byId empty.
  fs::directory_iterator ids(fs::path(roots.dev) / "serial" / "by-id", ec);
  if (!ec) {
    for (const auto& e : ids) byId.emplace_back(LinkTargetName(e.path()), e.path().filename().string());
  }

  for (const auto& entry : fs::directory_iterator(classDir, ec)) {
    const std::string name = entry.path().filename().string();
    const fs::path device = entry.path() / "device";
    std::error_code e2;
    if (!fs::exists(device, e2)) continue;  // virtual terminals have no device
    // An 8250 slot without a UART reports type 0.
    if (fs::exists(entry.path() / "type", e2) && ReadAttribute(entry.path() / "type") == "0") continue;
    SerialDeviceInfo info;
    info.tty = name;
    info.devPath = (fs::path(roots.dev) / name).string();
    info.driver = LinkTargetName(device / "driver");
    FindUsbTexts(device, roots.sysfs, info);
    for (const auto& [target, idName] : byId) {
      if (target == name) {
        info.byId = idName;
        break;
      }
    }
    out.push_back(std::move(info));
  }
  // The order is by text, so ttyS10 comes before ttyS2.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.tty < b.tty; });
  return out;
}

std::string ComPortTtyName(int port, const ComPortRoots& roots) {
  const std::string folder = roots.programFolder.empty() ? Ctx().programFolder : roots.programFolder;
  const fs::path link = fs::path(folder) / "devices" / ("com" + std::to_string(port));
  std::error_code ec;
  if (fs::is_symlink(link, ec)) {
    // Follow chains such as devices/com3 -> /dev/serial/by-id/... -> ../../ttyUSB0.
    fs::path real = fs::canonical(link, ec);
    if (!ec) return real.filename().string();
    // The link exists but its chain does not resolve, as when an adapter is unplugged; the name it
    // points to directly is used.
    return LinkTargetName(link);
  }
  return "ttyS" + std::to_string(port - 1);
}

CComPortList::CComPortList(int n, ComPortRoots roots) : roots_(std::move(roots)) {
  Build(n);
  if (n > 0) {
    while (status_ != kOk && builds_ < 5) Build(n);
  }
}

const std::vector<std::string>& CComPortList::Build(int n) {
  ++builds_;
  // Clearing first keeps a repeated build from appending a second set of names.
  FreeNames();
  for (int i = 1; i <= n; ++i) names_.push_back("COM" + std::to_string(i));
  status_ = n > 0 ? AnnotateFromSysfs(names_) : kOk;
  return names_;
}

int CComPortList::AnnotateFromSysfs(std::vector<std::string>& names) {
  std::error_code ec;
  // ListSerialDevices returns an empty list both for a missing folder and for a machine without
  // devices. Testing the folder here makes only the former a failure.
  if (!fs::is_directory(fs::path(roots_.sysfs) / "class" / "tty", ec)) return kQueryFailed;
  const std::vector<SerialDeviceInfo> devices = ListSerialDevices(roots_);
  for (size_t i = 0; i < names.size(); ++i) {
    const int port = int(i) + 1;
    if (names[i] != "COM" + std::to_string(port)) continue;  // annotated already
    const std::string tty = ComPortTtyName(port, roots_);
    for (const auto& d : devices) {
      if (d.tty == tty) {
        names[i] = "COM" + std::to_string(port) + ": " + d.Describe();
        break;
      }
    }
  }
  return kOk;
}

}  // namespace dh
