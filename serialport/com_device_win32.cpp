// Windows serial ports: \\.\COMn with the device-control block and the
// COMMTIMEOUTS that give the read timing.

#include <windows.h>

#include "common/error.h"
#include "serialport/com_device.h"

namespace zq::serialport {

struct TComDevice::Native {
  // INVALID_HANDLE_VALUE means closed, and isOpen and close test for it.
  HANDLE handle = INVALID_HANDLE_VALUE;
};

TComDevice::TComDevice() : handle_(std::make_unique<Native>()) {}
TComDevice::~TComDevice() { close(); }

bool TComDevice::isOpen() const { return handle_->handle != INVALID_HANDLE_VALUE; }

void TComDevice::open(const std::string& name, int baudRate, std::uint8_t byteSize,
                      std::uint8_t parity, std::uint8_t stopBits, bool rtsCts, bool xonXoff) {
  close();
  // The "\\.\" device prefix is needed to open ports numbered 10 and above.
  const std::string path = "\\\\.\\" + name;
  handle_->handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Missing port and port held elsewhere look the same to the callers.
  if (handle_->handle == INVALID_HANDLE_VALUE) throw Error(kComPortNotFound);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle_->handle, &dcb)) {
    close();
    throw Error(kCannotReadState);
  }
  // Byte size, parity and stop bits pass through as raw DCB codes, so stopBits 1 means one and a
  // half stop bits.
  dcb.BaudRate = static_cast<DWORD>(baudRate);
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.fParity = parity != 0;
  dcb.fOutxCtsFlow = rtsCts;
  // Under handshake the driver controls RTS. Otherwise RTS is held on.
  dcb.fRtsControl = rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutX = xonXoff;
  dcb.fInX = xonXoff;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  ::SetCommState(handle_->handle, &dcb);

  COMMTIMEOUTS t{};
  // Timeouts are copied only here, so changes to timeouts_ take effect on the next open.
  t.ReadIntervalTimeout = static_cast<DWORD>(timeouts_.readIntervalMs);
  t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(timeouts_.readTotalPerByteMs);
  t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeouts_.readTotalConstantMs);
  t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(timeouts_.writeTotalPerByteMs);
  t.WriteTotalTimeoutConstant = static_cast<DWORD>(timeouts_.writeTotalConstantMs);
  ::SetCommTimeouts(handle_->handle, &t);
  pendingInput_.clear();
}

void TComDevice::close() {
  if (handle_->handle != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle_->handle);
    handle_->handle = INVALID_HANDLE_VALUE;
  }
}

void TComDevice::write(const std::string& data) {
  if (data.empty()) return;
  DWORD written = 0;
  // With no overlapped I/O the call blocks until the write timeouts expire. A short count then
  // means a timeout.
  if (!::WriteFile(handle_->handle, data.data(), static_cast<DWORD>(data.size()), &written,
                   nullptr))
    throw Error(kCannotSendPrefix + std::to_string(::GetLastError()) + ").");
  if (written < data.size()) throw Error(kCannotSend);
}

std::string TComDevice::readPort(int max) {
  // The buffer is sized to max and trimmed to the bytes read. ReadFile succeeds with fewer bytes,
  // possibly none, when the timeouts expire.
  std::string out(static_cast<std::size_t>(max), '\0');
  DWORD got = 0;
  if (!::ReadFile(handle_->handle, out.data(), static_cast<DWORD>(max), &got, nullptr))
    throw Error(kCannotReadPrefix + std::to_string(::GetLastError()) + ").");
  out.resize(got);
  return out;
}

// The count wraps after about 49.7 days.
std::uint32_t TComDevice::tickCount() { return ::GetTickCount(); }

void TComDevice::getComPorts(std::vector<std::string>& list) {
  HKEY key = nullptr;
  // If the key cannot be opened, the list is left unchanged.
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return;
  for (DWORD index = 0;; ++index) {
    char valueName[256];
    DWORD nameLen = sizeof valueName;
    BYTE data[256];
    // One byte is kept in reserve beyond the data the call may fill.
    DWORD dataLen = sizeof data - 1;
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, index, valueName, &nameLen, nullptr, &type, data, &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // Failed reads, including names too long for the buffer, and values that are not strings are
    // skipped.
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    std::string port(reinterpret_cast<const char*>(data), dataLen);
    while (!port.empty() && port.back() == '\0') port.pop_back();
    list.push_back(port);
  }
  ::RegCloseKey(key);
}

}  // namespace zq::serialport
