/*
 * Listener thread serving the server's reverse channel. Each pass renews the link when the client
 * is disconnected or the channel has been idle longer than channelRenewal: it announces the server
 * number, then wraps the client's socket in a TServerTransport. A waiting batch is then received,
 * each request goes through ExecuteRequest, and the replies are sent. No pass runs while the
 * server number is not positive. Registers added to the list are saved, and the main thread is
 * flagged to reload them.
 */
#include "service/listener_thread.h"

#include <vector>

#include "common/error.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/xml_document.h"
#include "driver/terminal_fa.h"
#include "serialport/com_device.h"
#include "service/connection_list.h"
#include "service/global_thread.h"
#include "service/main_thread.h"
#include "service/server_client.h"

namespace zq::service {

using protocol::TRequest;
using protocol::TRequestBatch;
using protocol::Value;

TListenerThread::TListenerThread(TGlobalThread& supervisor, WorkerOptions options)
    : supervisor_(supervisor), options_(std::move(options)) {
  client_ = makeServerClient(supervisor_.config(), options_.transportTiming);
}

TListenerThread::~TListenerThread() {
  terminate();
  waitFor();
}

const ServiceTiming& TListenerThread::timing() const { return supervisor_.timing(); }

bool TListenerThread::waitAfterFailure() { return sleepFor(timing().failureWait); }

void TListenerThread::execute() {
  while (!terminated()) {
    // No server number yet, either from config.ini or from the main thread after it inserts the
    // record, so there is nothing to announce.
    if (supervisor_.GetServerID() <= 0) {
      sleepFor(timing().noServerIdPoll);
      continue;
    }
    runPass();
    idleWait();
  }
  // The socket the transport shares with the client is closed before both are released.
  if (TcpSocket* socket = client_->socket()) socket->close();
  client_.reset();
  transport_.reset();
}

void TListenerThread::runPass() {
  try {
    // A missing transport, a lost connection or too long a silence all lead to a fresh
    // announcement.
    if (!client_->isConnected() || !transport_ ||
        transport_->idleMs() > timing().channelRenewal.count())
      renewServerLink();
    if (client_->isConnected() && transport_ &&
        transport_->waitForData(0, wake_) == SocketWait::Data) {
      std::unique_ptr<TRequestBatch> batch = transport_->receiveBatch();
      executeBatchRequests(*batch, [this](TRequest& request) { ExecuteRequest(request); });
      transport_->sendReplies(*batch);
    }
  } catch (const CancelledError&) {
  } catch (const std::exception& e) {
    supervisor_.WriteToLog(e.what());
    waitAfterFailure();
  }
}

void TListenerThread::idleWait() {
  // Until the server sends or the channel's silence period is over.
  protocol::TJTransport* channel = client_->isConnected() ? transport_.get() : nullptr;
  // Milliseconds left until renewal falls due, plus one so the wait ends after the period has
  // passed: with channelRenewal 60000 and 59000 idle, due is 1001. Without a channel it is 0.
  const std::int64_t due = channel ? timing().channelRenewal.count() - transport_->idleMs() + 1 : 0;
  idleWaitOnChannel(channel, wake_, due, timing(), [this](auto d) { return sleepFor(d); });
}

void TListenerThread::renewServerLink() {
  client_->disconnect();
  // Any leftover requests are dropped so the announcement goes alone.
  client_->clearBatch();
  client_->newRequest(kListenerAnnouncementRequest)
      .addParam(Value(static_cast<std::int32_t>(supervisor_.GetServerID())));
  try {
    client_->sendBatch();
  } catch (...) {
    // A failed send leaves no pending request behind for the next attempt.
    client_->clearBatch();
    throw;
  }
  // The old transport is dropped before the new one takes over the client's socket.
  transport_.reset();
  transport_ = std::make_unique<protocol::TServerTransport>(options_.transportTiming);
  transport_->setSocket(client_->socket());
  transport_->setKey(options_.reverseChannelKey);
}

void TListenerThread::ExecuteRequest(TRequest& request) {
  switch (request.requestType()) {
    // Type 2 needs no work; the batch's replies are sent after it anyway.
    case 2:
      return;
    case 3:
      ScanComPorts(request);
      return;
    case 4:
      AddRegisters(request);
      return;
    default:
      throw Error(unknownRequestText(request.requestType()));
  }
}

void TListenerThread::ScanComPorts(TRequest& request) {
  std::vector<std::string> ports;
  serialport::TComDevice::getComPorts(ports);
  for (const std::string& name : ports) {
    try {
      // "COM3" yields 3; a name of three characters or fewer gives empty text, which fails to
      // parse and skips that port.
      const auto number = parseInteger<int>(name.size() > 3 ? name.substr(3) : std::string());
      if (!number) throw Error("'" + name + "' is not a valid integer value");
      driver::DriverTiming driverTiming;
      driverTiming.answers = timing().answerTimeouts;
      // The probe talks to the port; any failure throws and the port is left out of the results.
      driver::TTerminalFA probe(*number, 0, std::string(), driverTiming);
      request.addResult(
          Value("terminal-fa:com:" + std::to_string(*number) + ":" + probe.getSerialNumber()));
    } catch (const CancelledError&) {
      // Cancellation is passed on so that terminating the thread ends the scan.
      throw;
    } catch (const std::exception&) {
      // No register there, or a port a worker holds.
    }
  }
}

void TListenerThread::AddRegisters(TRequest& request) {
  const std::string& path = supervisor_.connectionListPath();
  XmlDocument doc(XmlDocument::Options{.createMissingChildren = true});
  try {
    // A missing or unreadable file starts an empty list.
    doc.loadFile(path);
  } catch (const std::exception&) {
    doc.loadText(kEmptyConnectionList);
  }
  const XmlNode root = doc.root();
  std::vector<std::string> known;
  // Existing elements are compared by connection string; an element whose connection is neither
  // "com" nor "tcp" raises and ends the request.
  for (const XmlNode& element : root.children()) known.push_back(ElementConnectionString(element));
  bool changed = false;
  for (std::uint32_t i = 0; i < request.paramCount(); ++i) {
    const std::string text = request.inputParam(i).toString();
    bool present = false;
    // The case-insensitive test also covers strings added earlier in this request, so a repeated
    // parameter is added once.
    for (const auto& k : known) present = present || sameText(k, text);
    if (present) continue;
    // Text that does not parse raises before the save, so the file on disk stays as it was.
    WriteConnectionElement(text, root.appendChild("cashRegister"));
    changed = true;
    known.push_back(text);
  }
  if (!changed) return;
  doc.saveFile(path);
  // The main thread picks up the saved list on its next pass instead of waiting for listReload.
  if (TMainThread* main = mainThreadOf(supervisor_)) main->reloadRequested = true;
}

}  // namespace zq::service
