#pragma once
// TJClient: the transport that opens its own connections to the application
// server and logs in on each of them.

#include <cstdint>
#include <functional>
#include <string>

#include "common/tcp_socket.h"
#include "protocol/transport.h"

namespace zq::protocol {

// a.b.c -> a*100000000 + b*10000 + c. Raises for anything else and for
// versions whose number does not fit 32 bits.
std::int32_t versionToNumber(const std::string& text);

// The major.minor part of a file version ("3.4.5.678" -> "3.4").
std::string majorMinor(const std::string& fileVersion);

// What the server says first on a new connection.
struct ServerGreeting {
  std::int32_t serverID = 0;
  std::string version;  // without the multi-server mark
  bool isMultiServer = false;
  std::string seed;
};

// Reads the greeting; a server type other than serverType raises the
// wrong-server message before anything else is read.
ServerGreeting readGreeting(ByteSource& in, int timeoutSeconds, const std::string& serverType);

// The server's answer to the credentials.
struct LoginVerdict {
  bool notice = false;
  std::int64_t integer = 0;
  std::string text;
};

// Reads the verdict; a refusal raises the server's text.
LoginVerdict readLoginVerdict(ByteSource& in, int timeoutSeconds);

class TJClient : public TJTransport {
 public:
  explicit TJClient(TransportTiming timing = {});
  // Logs out politely when the session is fresh.
  ~TJClient() override;

  const std::string& host() const { return socket_.host(); }
  // A different host or login closes the socket; the next batch reconnects.
  void setHost(const std::string& host);
  const std::string& login() const { return login_; }
  void setLogin(const std::string& login);
  const std::string& password() const { return password_; }
  void setPassword(const std::string& password) { password_ = password; }
  const std::string& serverType() const { return serverType_; }
  void setServerType(const std::string& type) { serverType_ = type; }
  const std::string& applicationID() const { return applicationID_; }
  void setApplicationID(const std::string& id) { applicationID_ = id; }
  const std::string& connectionProperty() const { return connectionProperty_; }
  void setConnectionProperty(const std::string& p) { connectionProperty_ = p; }
  const std::string& appServerMinVersion() const { return appServerMinVersion_; }
  void setAppServerMinVersion(const std::string& v) { appServerMinVersion_ = v; }
  const std::string& clientVersion() const { return clientVersion_; }

  // From the last login.
  const std::string& appServerVersion() const { return appServerVersion_; }
  std::int32_t serverID() const { return serverID_; }
  bool isMultiServer() const { return isMultiServer_; }
  bool loginNotice() const { return loginNotice_; }
  bool serverTooOld() const { return serverTooOld_; }
  std::int64_t loginInteger() const { return loginInteger_; }
  const std::string& loginText() const { return loginText_; }

  // Called after every successful login, with no current batch, so that it
  // may run batches of its own on the fresh connection.
  std::function<void(TJClient&)> AfterAuthentication;

  // The login exchange on the open connection.
  void authenticate();
  // Sends a logout when the session is fresh; closes the socket. Never fails.
  void disconnect();
  // The socket is open and, with a login set, the login went through.
  bool isConnected() override;

 protected:
  void afterConnect() override;

 private:
  TcpSocket socket_;
  std::string login_;
  std::string password_;
  std::string appServerVersion_;
  std::int32_t serverID_ = 0;
  std::string clientVersion_;
  std::string serverType_;
  std::int64_t loginInteger_ = 0;
  std::string loginText_;
  std::string applicationID_;
  std::string connectionProperty_;
  std::string appServerMinVersion_;
  bool loginNotice_ = false;
  bool serverTooOld_ = false;
  bool isMultiServer_ = false;
};

}  // namespace zq::protocol
