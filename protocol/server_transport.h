#pragma once
// TServerTransport: the reversed direction on a client's logged-in socket.
// The server sends batches, this side answers each with a reply. It borrows
// the socket, has its own buffers and scrambling, and never logs in.

#include <memory>
#include <string>
#include <string_view>

#include "protocol/transport.h"

namespace zq::protocol {

// The default key of the reverse channel (a setting of the service).
inline constexpr std::string_view kDefaultReverseChannelKey = "\x2B\x56\x39";

class TServerTransport : public TJTransport {
 public:
  explicit TServerTransport(TransportTiming timing = {}) : TJTransport(std::move(timing)) {}

  // The socket stays its owner's; destroying the transport never closes it.
  void setSocket(TcpSocket* socket) { setSocketPointer(socket); }
  // Positions and previous bytes are kept (zero on a new transport).
  void setKey(std::string key) { setScrambleKey(std::move(key)); }
  // A server's own main connection also takes the long parameter-count
  // form; the reverse channel never sends it.
  void setAcceptLongParamCounts(bool accept) { longCounts_ = accept; }
  std::uint8_t receivedBatchNo() const { return receivedBatchNo_; }

  // Reads one batch; the caller owns it. A head other than 'Q' is error 2.
  std::unique_ptr<TRequestBatch> receiveBatch();
  // Writes the reply to a processed batch (the caller destroys it after).
  void sendReplies(TRequestBatch& batch);

 private:
  std::uint8_t receivedBatchNo_ = 0;
  bool longCounts_ = false;
};

}  // namespace zq::protocol
