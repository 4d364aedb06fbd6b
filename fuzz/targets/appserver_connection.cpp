// zq-appserver's side of a connection: the login (identification, challenge,
// credentials), batches, and replies on a reverse channel, from the bytes a
// client sends. The same bytes fed in one piece and cut into pieces give the
// same answers, the same state and the same failure.
//
// The seed is empty and so is the challenge of the seed inputs, which leaves
// the stream unscrambled for the fuzzer to change (the scrambling has its
// own target). Requests run against an in-memory database; each of the two
// connections has its own, and both see the same requests in the same order.

#include "fuzz/support.h"
#include "tools/zq-appserver/connection.h"

namespace zq::fuzz {

// The input limit below, and a database that grows with what the requests
// put in it.
const Bounds kBounds{1024, 32 << 20};

namespace {

using appserver::Connection;

constexpr std::size_t kMaxMessage = 1 << 20;

struct Server {
  Server() {
    options.seedLength = 0;
    options.reverseKey.clear();
    options.hashIterations = 1;
    options.maxMessageBytes = kMaxMessage;
    db.setUser("cashier", "secret", 1);
  }
  appserver::ServerOptions options;
  appserver::Log log{"/dev/null"};
  appserver::Faults faults;
  appserver::Database db{":memory:"};
  appserver::RequestHandler handler{db, faults, std::string(), log};
  appserver::ConnectionServices services{options, log, faults, db, handler, [] { return 1000; }};
};

// What a connection did with the bytes.
struct Run {
  std::string output;
  std::string failure;
  appserver::PeerState state{};
  std::uint64_t pushes = 0;
};

std::string drain(Connection& c) {
  std::string out;
  for (;;) {
    const std::string why = c.pump();
    if (!why.empty()) return out + "[closed: " + why + "]";
    const std::string_view wire = c.pendingWire();
    if (wire.empty()) return out;
    out += wire;
    c.sent(wire.size());
  }
}

// A batch pushed to a reverse channel as soon as it opens and after each reply.
void push(Connection& c, Run& run) {
  auto job = std::make_unique<appserver::PushJob>();
  job->batch = std::make_unique<protocol::TRequestBatch>();
  job->batch->add(static_cast<std::uint16_t>(run.pushes)).addParam(protocol::Value("x"));
  job->batch->add(2);
  c.pushes.push_back(std::move(job));
  c.startNextPush();
  ++run.pushes;
}

void steps(Connection& c, Run& run) {
  for (;;) {
    const Connection::Step step = c.process();
    if (step == Connection::Step::Idle) return;
    if (step == Connection::Step::PushAnswered) c.inFlight.reset();
    if (run.pushes < 64) push(c, run);
  }
}

Run feed(Server& server, std::string_view bytes, Input* cuts) {
  Run run;
  Connection c(1, "fuzz", server.services);
  run.output = drain(c);
  try {
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n =
          cuts ? std::min<std::size_t>(bytes.size() - at, cuts->byte() + 1) : bytes.size();
      c.received(bytes.data() + at, n);
      at += n;
      steps(c, run);
      run.output += drain(c);
    }
  } catch (const Error& e) {
    run.failure = e.what();
    run.output += drain(c);
  }
  run.state = c.state;
  return run;
}

// Fresh databases now and then, so that what requests put in stays small.
std::unique_ptr<Server> whole, cut;
std::uint64_t inputs = 0;

}  // namespace

void fuzzOne(std::string_view data) {
  if (inputs++ % 4096 == 0) {
    whole = std::make_unique<Server>();
    cut = std::make_unique<Server>();
  }
  Input in(data);
  const std::uint8_t config = in.byte();
  const std::string_view bytes = in.rest();
  Input cuts(data.substr(0, std::min<std::size_t>(data.size(), 1 + (config & 63))));
  const Run a = feed(*whole, bytes, nullptr);
  const Run b = feed(*cut, bytes, &cuts);
  check(a.failure == b.failure, "whole and cut input fail differently");
  check(a.state == b.state, "whole and cut input leave the connection in different states");
  check(a.output == b.output, "whole and cut input are answered differently");
}

}  // namespace zq::fuzz
