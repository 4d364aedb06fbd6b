// POSIX serial ports: termios in raw mode, timing by poll() so that reads
// behave like the Windows COMMTIMEOUTS the driver was written against.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/error.h"
#include "serialport/com_device.h"

namespace zq::serialport {

// A descriptor of -1 means closed, and both isOpen and close test for it.
struct TComDevice::Native {
  int fd = -1;
};

namespace {

// "COM7" -> 7; 0 for anything else.
int comNumber(const std::string& name) {
  // from_chars must consume every character after "COM" and give a positive value. "COM07" gives
  // 7, while "COM-3" and "COM7a" give 0.
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 0;
  int n = 0;
  const char* first = name.data() + 3;
  const char* last = name.data() + name.size();
  const auto [p, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || p != last || n <= 0) return 0;
  return n;
}

std::string portsDir() {
  const std::string base = TComDevice::baseDirectory();
  // An empty base directory gives "./ports".
  return (std::filesystem::path(base.empty() ? "." : base) / "ports").string();
}

std::string devicePath(int number) {
  const std::filesystem::path entry =
      std::filesystem::path(portsDir()) / ("COM" + std::to_string(number));
  struct stat st {};
  // lstat makes an entry count even when it is a symlink whose target is missing. With no entry,
  // COM1 maps to /dev/ttyS0.
  if (::lstat(entry.c_str(), &st) == 0) return entry.string();
  return "/dev/ttyS" + std::to_string(number - 1);
}

speed_t speedFor(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      // B0 marks an unsupported rate, and open then keeps the speed read by tcgetattr.
      return B0;
  }
}

tcflag_t sizeFlag(std::uint8_t bits) {
  switch (bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      // Any size other than 5, 6 or 7 becomes eight data bits.
      return CS8;
  }
}

std::int64_t monotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: tv_sec 12 and tv_nsec 345,678,901 give 12,345 ms.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits up to ms for the event; false on time-out.
bool waitFor(int fd, short events, std::int64_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative wait is clamped to an immediate check. EINTR restarts the wait with the full ms,
    // and error or hang-up events also count as ready.
    const int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms, 0)));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// TIOCMBIS only raises the given lines and leaves the others as they are.
void setModemLine(int fd, int line) { ::ioctl(fd, TIOCMBIS, &line); }

}  // namespace

TComDevice::TComDevice() : handle_(std::make_unique<Native>()) {}
TComDevice::~TComDevice() { close(); }

bool TComDevice::isOpen() const { return handle_->fd >= 0; }

void TComDevice::open(const std::string& name, int baudRate, std::uint8_t byteSize,
                      std::uint8_t parity, std::uint8_t stopBits, bool rtsCts, bool xonXoff) {
  close();
  const int number = comNumber(name);
  if (number == 0) throw Error(kComPortNotFound);
  const std::string path = devicePath(number);
  // With O_NONBLOCK, open, read and write never block, so waitFor alone decides the timing.
  // O_NOCTTY keeps the port from becoming the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw Error(kComPortNotFound);
  // The descriptor is stored before locking so that close() in each failure path releases it.
  handle_->fd = fd;
  // A port is held by one owner, as on Windows: TIOCEXCL stops other opens
  // (root passes through it), the advisory lock stops every cooperating one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close();
    throw Error(kComPortNotFound);
  }
  ::ioctl(fd, TIOCEXCL);

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    close();
    throw Error(kCannotReadState);
  }
  ::cfmakeraw(&tio);
  const speed_t speed = speedFor(baudRate);
  if (speed != B0) ::cfsetspeed(&tio, speed);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tio.c_cflag |= sizeFlag(byteSize) | CREAD | CLOCAL;
  // The codes follow the Windows DCB values: 1 odd, 2 even, 3 mark, 4 space. CMSPAR fixes the
  // parity bit, and PARODD makes that bit mark.
  switch (parity) {
    case 1:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      tio.c_cflag |= PARENB;
      break;
    case 3:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (parity != 0)
    tio.c_iflag |= INPCK;
  else
    tio.c_iflag &= ~INPCK;
  // termios has no 1.5 stop bits; two is the nearest.
  if (stopBits != 0) tio.c_cflag |= CSTOPB;
  if (rtsCts) tio.c_cflag |= CRTSCTS;
  if (xonXoff)
    tio.c_iflag |= IXON | IXOFF;
  else
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // Timing is done with poll(); reads return what is there.
  tio.c_cc[VMIN] = 0;
  // With VMIN and VTIME both zero, read returns at once with whatever is buffered, possibly
  // nothing.
  tio.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &tio);  // outcome ignored, as the port's own settings stay usable
  // RTS is raised by hand only when hardware flow control is not driving it.
  setModemLine(fd, TIOCM_DTR);
  if (!rtsCts) setModemLine(fd, TIOCM_RTS);
  // Input kept from before this open is dropped.
  pendingInput_.clear();
}

void TComDevice::close() {
  if (handle_->fd >= 0) {
    ::close(handle_->fd);  // drops the advisory lock with it
    handle_->fd = -1;
  }
}

void TComDevice::write(const std::string& data) {
  if (data.empty()) return;
  // Example: a constant of 500, 2 ms per byte and 100 bytes give a deadline 700 ms away.
  const std::int64_t deadline = monotonicMs() + timeouts_.writeTotalConstantMs +
                                std::int64_t{timeouts_.writeTotalPerByteMs} * data.size();
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(handle_->fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      throw Error(kCannotSendPrefix + std::to_string(errno) + ").");
    const std::int64_t left = deadline - monotonicMs();
    // A full output queue waits for room until the deadline. A partial write is then reported as a
    // send failure.
    if (left <= 0 || !waitFor(handle_->fd, POLLOUT, left)) break;
  }
  if (done < data.size()) throw Error(kCannotSend);
}

std::string TComDevice::readPort(int max) {
  std::string out;
  // Example: max 10, a constant of 1000 and 10 ms per byte give 1100 ms in total.
  const std::int64_t deadline = monotonicMs() + timeouts_.readTotalConstantMs +
                                std::int64_t{timeouts_.readTotalPerByteMs} * max;
  char buffer[256];
  while (out.size() < static_cast<std::size_t>(max)) {
    const std::int64_t left = deadline - monotonicMs();
    if (left <= 0) break;
    // The first byte may take all the remaining time. Later bytes must each follow within
    // readIntervalMs, or the data read so far is returned.
    const std::int64_t wait =
        out.empty() ? left : std::min<std::int64_t>(left, timeouts_.readIntervalMs);
    if (!waitFor(handle_->fd, POLLIN, wait)) break;
    // Each read takes at most 256 bytes and never more than max still allows.
    const std::size_t want = std::min(sizeof buffer, static_cast<std::size_t>(max) - out.size());
    const ssize_t n = ::read(handle_->fd, buffer, want);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else if (n < 0) {
      throw Error(kCannotReadPrefix + std::to_string(errno) + ").");
    } else {
      break;  // hang-up: nothing more will come within this read
    }
  }
  return out;
}

// Truncating to 32 bits wraps after about 49.7 days, the same as GetTickCount.
std::uint32_t TComDevice::tickCount() { return static_cast<std::uint32_t>(monotonicMs()); }

void TComDevice::getComPorts(std::vector<std::string>& list) {
  // COMn entries the administrator made, then the real UARTs (a ttyS whose
  // type is not "unknown"), by number; a number is listed once.
  std::map<int, std::string> found;
  std::error_code ec;
  // Through ec, a missing directory simply yields no entries.
  for (const auto& entry : std::filesystem::directory_iterator(portsDir(), ec)) {
    const std::string name = entry.path().filename().string();
    // The map is keyed by number and emplace keeps the first name, so entries under the ports
    // directory win over UARTs. The list comes out in ascending order.
    if (const int n = comNumber(name)) found.emplace(n, name);
  }
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyS", 0) != 0) continue;
    int index = -1;
    const auto [p, e] = std::from_chars(name.data() + 4, name.data() + name.size(), index);
    if (e != std::errc() || p != name.data() + name.size() || index < 0) continue;
    std::ifstream typeFile(entry.path() / "type");
    int type = 0;
    // A type that cannot be read, or is 0, skips the device.
    if (!(typeFile >> type) || type == 0) continue;
    // Example: ttyS3 becomes COM4.
    found.emplace(index + 1, "COM" + std::to_string(index + 1));
  }
  // Names are appended, and the list is not cleared first.
  for (const auto& [n, name] : found) list.push_back(name);
}

}  // namespace zq::serialport
