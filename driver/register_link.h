#pragma once
// How the driver reaches the register: a serial line or a TCP address behind
// one interface. A link moves bytes and keeps to its time-outs; frames are the
// driver's business.

#include <string>

#include "common/tcp_socket.h"
#include "driver/timing.h"
#include "serialport/com_device.h"

namespace zq::driver {

class RegisterLink {
 public:
  virtual ~RegisterLink() = default;

  // Puts the bytes on the line.
  virtual void send(const std::string& bytes) = 0;
  // Exactly count bytes, or the link's time-out error after timeoutMs.
  virtual std::string receive(int count, int timeoutMs) = 0;
  // Drops whatever the line still holds.
  virtual void reset() = 0;
  // True when bytes nobody read stay for the next read, as on a serial line;
  // a TCP answer goes with its connection.
  virtual bool keepsUnreadBytes() const = 0;
};

// "COMn" at 115200 8N1 without flow control, opened at once.
class ComLink : public RegisterLink {
 public:
  ComLink(int comPort, const DriverTiming& timing);
  ~ComLink() override;

  void send(const std::string& bytes) override;
  std::string receive(int count, int timeoutMs) override;
  void reset() override;
  bool keepsUnreadBytes() const override { return true; }

 private:
  serialport::TComDevice device_;
};

// A register on the network, connected anew for every command.
class TcpLink : public RegisterLink {
 public:
  // The timing is the driver's and outlives the link; its connect time-out
  // may change between commands.
  TcpLink(const std::string& host, unsigned port, const DriverTiming& timing);
  ~TcpLink() override;

  void send(const std::string& bytes) override;
  std::string receive(int count, int timeoutMs) override;
  void reset() override;
  bool keepsUnreadBytes() const override { return false; }

 private:
  void reconnect();

  const DriverTiming& timing_;
  TcpSocket socket_;
};

}  // namespace zq::driver
