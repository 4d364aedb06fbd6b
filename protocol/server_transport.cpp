/*
 * Receives server batches and answers each one; the number read with a batch is stored and written
 * into the next reply, so receiveBatch must come before sendReplies.
 */
#include "protocol/server_transport.h"

#include "protocol/messages.h"

namespace zq::protocol {

std::unique_ptr<TRequestBatch> TServerTransport::receiveBatch() {
  std::uint8_t number = 0;
  std::unique_ptr<TRequestBatch> batch;
  try {
    batch = readBatch(source(), timing().valueTimeoutSeconds, number, longCounts_);
  } catch (const FormatError&) {
    // Malformed input becomes the bad-reply transport error, which also closes the socket and
    // leaves the stored number unchanged.
    raiseTransportError(msg::kBadReply);
  }
  receivedBatchNo_ = number;
  return batch;
}

void TServerTransport::sendReplies(TRequestBatch& batch) {
  writeMessage([&](ByteSink& out) { writeReply(out, receivedBatchNo_, batch); });
}

}  // namespace zq::protocol
