// Rates without a Bxxx constant go through termios2. Kept apart: the kernel's termios
// header cannot share a translation unit with the C library's.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace dh {

bool SetCustomBaud(int fd, int baud) {
  struct termios2 t;
  if (baud <= 0 || ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = unsigned(baud);
  t.c_ospeed = unsigned(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace dh

namespace dh {

int ReadLineBaud(int fd) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return -1;
  return int(t.c_ospeed);
}

}  // namespace dh
