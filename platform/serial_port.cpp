#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/context.h"
#include "platform/serial_port_termios.h"

namespace dh {

FrameFormat FrameFormatOf(int frameType) {
  switch (frameType) {
    case 1: return {7, 'E'};
    case 2: return {8, 'E'};
    case 3: return {8, 'O'};
    case 4: return {7, 'N'};
    case 5: return {7, 'O'};
    default: return {8, 'N'};
  }
}

int PortBaudFromCode(int code) {
  static const int kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
  return code >= 1 && code <= 9 ? kRates[code - 1] : 300;
}

std::string SerialDevicePath(int portIndex) {
  const std::string link = Ctx().programFolder + "/devices/com" + std::to_string(portIndex + 1);
  struct stat st;
  if (lstat(link.c_str(), &st) == 0) return link;
  return "/dev/ttyS" + std::to_string(portIndex);
}

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open(int portIndex) {
  if (portIndex < 0) return kPortNoSuchPort;
  return OpenDevice(SerialDevicePath(portIndex));
}

namespace {

// Unix98 pseudo-terminal slaves have the major numbers 136 to 143.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

int OpenFailureCode(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case EIO:  // a ttyS with no UART behind it
      return kPortNoSuchPort;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return kPortAccessDenied;
    default:
      return kPortAnyFailure;
  }
}

speed_t StandardSpeed(int baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

}  // namespace

int SerialPort::OpenDevice(const std::string& device) {
  Close();
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return OpenFailureCode(errno);
  // Another instance of the program holds its ports with a flock; TIOCEXCL keeps out
  // other programs (except those with the right to override it).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? kPortAccessDenied : kPortAnyFailure;
  }
  struct termios t;
  if (::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    return kPortBadSettings;
  }
  // A pseudo-terminal (a simulated peer in place of the port) is not marked: its mark
  // lives as long as the peer holds the other end, not as long as we hold this one, so a
  // program killed before its close would leave the port shut to its own restart (an
  // ordinary user cannot open a marked terminal). The flock, which goes with the process,
  // still keeps a second instance out.
  if (!IsPseudoTerminal(fd)) ::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  device_ = device;
  return kPortOk;
}

void MakeLineSettings(struct termios& t, int frameType) {
  ::cfmakeraw(&t);
  const FrameFormat f = FrameFormatOf(frameType);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= (f.dataBits == 7 ? CS7 : CS8) | CLOCAL | CREAD;
  if (f.parity != 'N') t.c_cflag |= PARENB;
  if (f.parity == 'O') t.c_cflag |= PARODD;
  t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | PARMRK | IGNPAR | ISTRIP | INPCK);
  if (f.parity != 'N') t.c_iflag |= INPCK;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

int SerialPort::Configure(int baud, int frameType) {
  if (fd_ < 0) return kPortBadSettings;
  configuredBaud_ = baud;
  configuredFrame_ = frameType;
  struct termios t;
  if (::tcgetattr(fd_, &t) != 0) return kPortBadSettings;
  MakeLineSettings(t, frameType);
  const speed_t speed = StandardSpeed(baud);
  if (speed != B0) {
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return kPortBadSettings;
  if (speed == B0 && !SetCustomBaud(fd_, baud)) return kPortBadSettings;
  return kPortOk;
}

ModemLineChange DtrChange(bool on) { return {on ? (unsigned long)TIOCMBIS : (unsigned long)TIOCMBIC, TIOCM_DTR}; }

void SerialPort::SetDtr(bool on) {
  if (fd_ < 0) return;
  const ModemLineChange change = DtrChange(on);
  int bits = change.bits;
  if (::ioctl(fd_, change.request, &bits) == 0) return;
  // A pseudo-terminal has no modem lines: there a line speed of 0 is the termios way of
  // dropping DTR, as a peer on the other side can see; raising it sets the speed again.
  struct termios t;
  if (::tcgetattr(fd_, &t) != 0) return;
  if (!on) {
    ::cfsetospeed(&t, B0);
    ::tcsetattr(fd_, TCSANOW, &t);
  } else if (::cfgetospeed(&t) == B0 && configuredBaud_ > 0) {
    Configure(configuredBaud_, configuredFrame_);
  }
}

long SerialPort::BytesWaiting() {
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return -1;
  return n;
}

long SerialPort::Read(uint8_t* buffer, size_t max) {
  if (fd_ < 0) return -1;
  if (max == 0) return 0;
  for (;;) {
    // One read hands over what the driver holds now. Asking again at once would mostly
    // come back empty, and an empty read of a terminal is not free: whoever wants more
    // reads again.
    const ssize_t n = ::read(fd_, buffer, max);
    if (n > 0) return long(n);
    if (n == 0) {
      // Raw mode without a minimum count reads 0 when nothing has arrived, and so does a
      // line that has hung up (the far side of a pty closed): the two are told apart by
      // what the descriptor reports.
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return -1;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return 0;
    // A failure such as EIO after the device went away or the far side of a pty closed.
    return -1;
  }
}

long SerialPort::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) return -1;
  if (n == 0) return 0;
  const ssize_t w = ::write(fd_, data, n);
  if (w < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
  return long(w);
}

void SerialPort::Purge() {
  if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // releases the flock
  fd_ = -1;
  device_.clear();
}

}  // namespace dh
