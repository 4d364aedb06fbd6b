#pragma once
// What both result-set readers share: the row markers, the head (field count
// or the server's failure, then the fields) and the order of the sink's calls
// around the rows. Internal to the protocol library.

#include <cstdint>

#include "protocol/result_set.h"
#include "protocol/value_codec.h"
#include "protocol/wire_reader.h"

namespace zq::protocol::wire {

inline constexpr std::int64_t kRowMarker = 0;
inline constexpr std::int64_t kEndMarker = 1;
inline constexpr std::int64_t kFailureMarker = 2;

// Raises the server's failure text (after count -1 or marker 2) unchanged.
[[noreturn]] void raiseServerText(WireReader& in, int timeout);

// A row marker is an 8-bit integer as every writer sends it; anything else
// takes the general way (and its conversion errors).
// markerInPlace says whether the marker is read without the source.
inline bool markerInPlace(const WireReader& in) {
  return in.atHand() >= 2 && static_cast<unsigned char>(in.peek()[0]) == tag::kInt8;
}
inline std::int64_t readMarker(WireReader& in, int timeout) {
  if (markerInPlace(in)) return static_cast<std::int8_t>(in.take(2, timeout)[1]);
  return readValue(in, timeout).toInt64();
}

// Reads the field count and the fields into the sink and opens it for rows;
// returns the number of fields.
std::size_t readFieldHead(WireReader& in, ResultSetSink& sink, int timeout);

// One whole result set: beginLoad, the head, readRows(fieldCount), rowsEnded
// on every path once the rows have begun, then endLoad, or loadFailed when
// anything after beginLoad failed (the error goes on to the caller).
template <class ReadRows>
void readWhole(WireReader& in, ResultSetSink& sink, int timeout, ReadRows&& readRows) {
  struct RowsGuard {
    ResultSetSink& sink;
    ~RowsGuard() { sink.rowsEnded(); }
  };
  sink.beginLoad();
  try {
    const std::size_t n = readFieldHead(in, sink, timeout);
    RowsGuard guard{sink};
    readRows(n);
  } catch (...) {
    sink.loadFailed();
    throw;
  }
  sink.endLoad();
}

}  // namespace zq::protocol::wire
