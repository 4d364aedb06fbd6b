// Replies: read into a batch whose requests claim some result sets, with the
// reader in place and through take(). Both read the same or fail alike; a
// reply read and written again reads back the same.

#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "protocol/batch.h"

namespace zq::fuzz {

const Bounds kBounds{512, 1 << 20};

namespace {

using protocol::MemoryResultSet;
using protocol::TRequestBatch;

// Each request claims this many result sets, and table() relies on it to index the flat tables
// vector: request 3's second set is tables[3 * 2 + 1], tables[7].
constexpr std::size_t kTablesPerRequest = 2;

// A batch of `requests` requests, each claiming its first result sets.
struct Exchange {
  TRequestBatch batch;
  // Owns the result sets whose raw pointers the constructor hands to batch through addTable.
  std::vector<std::unique_ptr<MemoryResultSet>> tables;
  // Empty after a successful read, else "!" and the error's text, so a failure never matches a
  // success and two failures match only with the same text.
  std::string error;
  // Where the source stood when reading stopped, set on success and on failure alike.
  std::size_t end = 0;
  bool started = false;

  explicit Exchange(std::size_t requests) {
    for (std::size_t i = 0; i < requests; ++i) {
      // Requests are numbered 0 to requests - 1, so their numbers fit std::uint16_t for every
      // request count fuzzOne can pass.
      auto& r = batch.add(static_cast<std::uint16_t>(i));
      for (std::size_t t = 0; t < kTablesPerRequest; ++t) {
        tables.push_back(std::make_unique<MemoryResultSet>());
        r.addTable(tables.back().get());
      }
    }
  }
  MemoryResultSet& table(std::size_t request, std::size_t t) {
    return *tables[request * kTablesPerRequest + t];
  }
};

// Catches only Error; the position is taken after the catch so that a failed read still records
// how far it got.
void read(Exchange& x, std::string_view message, std::size_t window, std::uint8_t number) {
  FuzzSource source(message, window);
  try {
    protocol::readReply(source, x.batch, number, 0, 0, x.started);
  } catch (const Error& e) {
    x.error = std::string("!") + e.what();
  }
  x.end = source.position();
}

// Compares field and row counts and then every cell by sameMeaning; field names and types are not
// compared.
bool sameTable(const MemoryResultSet& a, const MemoryResultSet& b) {
  if (a.fieldDefs().size() != b.fieldDefs().size() || a.rows().size() != b.rows().size())
    return false;
  for (std::size_t r = 0; r < a.rows().size(); ++r)
    for (std::size_t f = 0; f < a.fieldDefs().size(); ++f)
      if (!sameMeaning(a.rows()[r][f], b.rows()[r][f])) return false;
  return true;
}

// Both exchanges are built with the same request count, so b can be indexed by a's requests.
bool sameResults(Exchange& a, Exchange& b) {
  if (a.batch.errorCode != b.batch.errorCode || a.batch.errorText != b.batch.errorText ||
      a.batch.errorRequestNo != b.batch.errorRequestNo)
    return false;
  for (std::size_t i = 0; i < a.batch.requests.size(); ++i) {
    auto& x = a.batch.requests[i]->results();
    auto& y = b.batch.requests[i]->results();
    if (x.size() != y.size()) return false;
    for (std::size_t v = 0; v < x.size(); ++v)
      if (!sameMeaning(x[v], y[v])) return false;
    for (std::size_t t = 0; t < kTablesPerRequest; ++t)
      if (!sameTable(a.table(i, t), b.table(i, t))) return false;
  }
  return true;
}

}  // namespace

// The top three bits of config give 0 to 7 requests, e.g. 0xA3 >> 5 = 5, and the whole byte picks
// a's window; b reads with window 0.
void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  const std::uint8_t number = in.byte();
  const std::string_view message = in.rest();
  const std::size_t requests = config >> 5;

  Exchange a(requests), b(requests);
  read(a, message, windowFrom(config), number);
  read(b, message, 0, number);
  check(a.error == b.error && a.end == b.end, "in place and through take() read differently");
  // Results are compared only after both reads succeeded.
  if (!a.error.empty()) return;
  check(sameResults(a, b), "in place and through take() read other results");
  // Only error-free replies reach the rewrite, so again keeps its own errorCode while errorText
  // and errorRequestNo are copied.
  if (a.batch.errorCode != 0) return;

  // Written again: the results, and the claimed result sets as reply tables.
  // Only a reply whose result sets were all claimed comes back whole.
  TRequestBatch again;
  for (std::size_t i = 0; i < requests; ++i) {
    auto& r = again.add(static_cast<std::uint16_t>(i));
    for (const auto& v : a.batch.requests[i]->results()) r.addResult(v);
    for (std::size_t t = 0; t < kTablesPerRequest; ++t) {
      const MemoryResultSet& loaded = a.table(i, t);
      // A claimed set the reply never filled is left out of the rewrite.
      if (!loaded.loaded()) continue;
      r.addTable(std::make_unique<MemoryResultSet>(loaded.fieldDefs(), loaded.rows()));
    }
  }
  again.errorText = a.batch.errorText;
  again.errorRequestNo = a.batch.errorRequestNo;
  protocol::StringSink wire;
  try {
    // The only refusal accepted is the one refusedDate recognises; any other error fails the
    // check.
    protocol::writeReply(wire, number, again);
  } catch (const Error& e) {
    check(refusedDate(e), "a reply read cannot be written");
    return;
  }
  Exchange c(requests);
  // A fresh exchange with the same requests must read the written bytes with window 0, use them
  // all and give a's results.
  read(c, wire.data, 0, number);
  check(c.error.empty() && c.end == wire.data.size(), "a reply written is not read back");
  check(sameResults(a, c), "a reply written reads back as another");
}

}  // namespace zq::fuzz
