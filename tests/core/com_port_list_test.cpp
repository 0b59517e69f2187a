/*
 * Checks how serial devices are found in a sysfs tree and how COM port numbers turn into display
 * names. The fixture's constructor builds a fake tree in a temporary folder before each test body,
 * and Roots() passes its three folders to the code under test. Tests may then add links under the
 * program folder, which change the tty that a port number resolves to.
 */
#include "core/com_port_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// A small sysfs and /dev tree: a USB adapter behind ttyUSB0 with a by-id link, a PCI
// UART on ttyS0, an 8250 slot without a UART on ttyS1 and a virtual console.
class ComPortFixture : public ::testing::Test {
 protected:
  ComPortFixture() {
    sys_ = dir_ / "sys";
    dev_ = dir_ / "dev";
    prog_ = dir_ / "prog";
    // The other two roots come into being as parents of deeper folders; nothing else here creates
    // this one.
    fs::create_directories(prog_);
    const std::string usbDev = sys_ + "/devices/pci0000:00/usb1/1-1";
    const std::string usbPort = usbDev + "/1-1:1.0/ttyUSB0";
    fs::create_directories(usbPort);
    // The value ends in a newline, and the listing is expected to return it without one.
    test::WriteFileBytes(usbDev + "/product", "FT232R USB UART\n");
    test::WriteFileBytes(usbDev + "/manufacturer", "FTDI\n");
    fs::create_directories(sys_ + "/bus/usb-serial/drivers/ftdi_sio");
    // The last component of the link target is the driver name the tests expect.
    fs::create_symlink(sys_ + "/bus/usb-serial/drivers/ftdi_sio", usbPort + "/driver");
    AddTty("ttyUSB0", usbPort, "");

    const std::string uart = sys_ + "/devices/pnp0/00:05";
    fs::create_directories(uart);
    fs::create_directories(sys_ + "/bus/pnp/drivers/serial");
    fs::create_symlink(sys_ + "/bus/pnp/drivers/serial", uart + "/driver");
    AddTty("ttyS0", uart, "4");
    const std::string platform8250 = sys_ + "/devices/platform/serial8250";
    fs::create_directories(platform8250);
    AddTty("ttyS1", platform8250, "0");
    fs::create_directories(sys_ + "/class/tty/tty1");  // no device: a virtual terminal

    fs::create_directories(dev_ + "/serial/by-id");
    test::WriteFileBytes(dev_ + "/ttyUSB0", "");
    test::WriteFileBytes(dev_ + "/ttyS0", "");
    // A relative target resolves from the link's own folder, so two steps up from serial/by-id is
    // the /dev root.
    fs::create_symlink("../../ttyUSB0", dev_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0");
  }

  void AddTty(const std::string& name, const std::string& device, const std::string& type) {
    const std::string cls = sys_ + "/class/tty/" + name;
    fs::create_directories(cls);
    fs::create_symlink(device, cls + "/device");
    // An empty type leaves the file out, as for the USB adapter, which must still be listed; a
    // type of "0" marks a slot without a UART.
    if (!type.empty()) test::WriteFileBytes(cls + "/type", type + "\n");
  }

  ComPortRoots Roots() const { return ComPortRoots{sys_, dev_, prog_}; }

  test::TempDir dir_;
  std::string sys_, dev_, prog_;
};

TEST_F(ComPortFixture, ListsDevicesWithHardwareOnly) {
  const auto devices = ListSerialDevices(Roots());
  // ttyS1 (type 0) and tty1 (no device link) drop out of the four entries. The adapter was added
  // first, yet ttyS0 is expected at index 0.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].tty, "ttyS0");
  EXPECT_EQ(devices[0].driver, "serial");
  EXPECT_EQ(devices[0].product, "");
  EXPECT_EQ(devices[1].tty, "ttyUSB0");
  EXPECT_EQ(devices[1].driver, "ftdi_sio");
  EXPECT_EQ(devices[1].product, "FT232R USB UART");
  EXPECT_EQ(devices[1].manufacturer, "FTDI");
  EXPECT_EQ(devices[1].byId, "usb-FTDI_FT232R_USB_UART_A600-if00-port0");
  EXPECT_EQ(devices[1].devPath, dev_ + "/ttyUSB0");
}

TEST_F(ComPortFixture, NamesFollowTheDeviceLinksAndAnnotate) {
  // COM3 is linked to the adapter by its by-id name; the others are ttyS(n-1).
  fs::create_directories(prog_ + "/devices");
  fs::create_symlink(dev_ + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A600-if00-port0", prog_ + "/devices/com3");
  EXPECT_EQ(ComPortTtyName(3, Roots()), "ttyUSB0");
  // Without a com2 link the number alone decides, 2 - 1 = 1, even though ttyS1 has no UART.
  EXPECT_EQ(ComPortTtyName(2, Roots()), "ttyS1");
  fs::create_symlink(dev_ + "/ttyS0", prog_ + "/devices/COM7");  // any letter case
  EXPECT_EQ(ComPortTtyName(7, Roots()), "ttyS0");

  CComPortList list(4, Roots());
  int count = 0;
  const auto& names = list.GetNames(&count);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(names[0], "COM1: serial (ttyS0)");
  EXPECT_EQ(names[1], "COM2");  // an 8250 slot without a UART
  EXPECT_EQ(names[2], "COM3: FT232R USB UART [ftdi_sio] (ttyUSB0)");
  // Port 4 falls back to ttyS3, which has no entry in the tree, so the name stays plain.
  EXPECT_EQ(names[3], "COM4");
  EXPECT_EQ(list.LastStatus(), CComPortList::kOk);
  EXPECT_EQ(list.Builds(), 1);
}

TEST_F(ComPortFixture, NoPortsAndNoSysfs) {
  CComPortList none(0, Roots());
  EXPECT_TRUE(none.GetNames().empty());

  // Without sysfs the list is still complete, plain, after five tries.
  ComPortRoots missing{dir_ / "nosys", dev_, prog_};
  CComPortList plain(3, missing);
  EXPECT_EQ(plain.GetNames(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  // The names alone look valid, so only the status tells a failed query from ports without
  // hardware.
  EXPECT_EQ(plain.LastStatus(), CComPortList::kQueryFailed);
  EXPECT_EQ(plain.Builds(), 5);
}

}  // namespace
}  // namespace dh
