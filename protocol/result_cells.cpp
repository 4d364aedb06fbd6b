// The rows of a result set for sinks that take cells: each cell is read in
// place where its bytes are at hand (no Value built), through readValue where
// they are not, and a row goes to the sink in one call. Apart from the
// reader's own loops so that their code stays as it was.

#include <algorithm>
#include <bit>
#include <vector>

#include "protocol/errors.h"
#include "protocol/messages.h"
#include "protocol/result_set.h"
#include "protocol/result_set_wire.h"
#include "protocol/value_codec.h"
#include "protocol/wire_reader.h"

namespace zq::protocol {

using namespace wire;

namespace {

// One cell read in place: its size, or 0 when it is not all at hand (or its
// tag is unknown), for readValue to take over.
std::size_t cellInPlace(const char* p, std::size_t room, Cell& c) {
  if (room == 0) return 0;
  switch (static_cast<unsigned char>(p[0])) {
    case tag::kNull:
      c.kind = Cell::Kind::Null;
      return 1;
    case tag::kFalse:
    case tag::kTrue:
      c.kind = Cell::Kind::Bool;
      c.integer = static_cast<unsigned char>(p[0]) == tag::kTrue ? 1 : 0;
      return 1;
    case tag::kInt8:
      if (room < 2) return 0;
      c.kind = Cell::Kind::Int;
      c.integer = static_cast<std::int8_t>(p[1]);
      return 2;
    case tag::kInt16:
      if (room < 3) return 0;
      c.kind = Cell::Kind::Int;
      c.integer = static_cast<std::int16_t>(loadBE<2>(p + 1));
      return 3;
    case tag::kInt32:
      if (room < 5) return 0;
      c.kind = Cell::Kind::Int;
      c.integer = static_cast<std::int32_t>(loadBE<4>(p + 1));
      return 5;
    case tag::kInt64:
      if (room < 9) return 0;
      c.kind = Cell::Kind::Int;
      c.integer = static_cast<std::int64_t>(loadBE<8>(p + 1));
      return 9;
    case tag::kDouble:
      if (room < 9) return 0;
      c.kind = Cell::Kind::Real;
      c.real = std::bit_cast<double>(static_cast<std::uint64_t>(loadBE<8>(p + 1)));
      return 9;
    case tag::kSingle:
      if (room < 5) return 0;
      c.kind = Cell::Kind::Real;
      c.real =
          static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(loadBE<4>(p + 1))));
      return 5;
    case tag::kDate:
      if (room < 9) return 0;
      // converted by the sink, where a run of them can overlap their divisions
      c.kind = Cell::Kind::WireDate;
      c.integer = static_cast<std::int64_t>(loadBE<8>(p + 1));
      return 9;
    case tag::kShortString: {
      if (room < 2) return 0;
      const std::size_t n = static_cast<unsigned char>(p[1]);
      if (room < 2 + n) return 0;
      c.kind = Cell::Kind::Bytes;
      c.bytes = std::string_view(p + 2, n);
      return 2 + n;
    }
    case tag::kString:
    case tag::kLongString: {
      if (room < 5) return 0;
      const auto n = static_cast<std::size_t>(loadBE<4>(p + 1));
      if (room - 5 < n) return 0;
      c.kind = Cell::Kind::Bytes;
      c.bytes = std::string_view(p + 5, n);
      return 5 + n;
    }
    default:
      return 0;
  }
}

Cell cellOf(const Value& v) {
  Cell c;
  switch (v.type()) {
    case VarType::Empty:
    case VarType::Null:
      break;
    case VarType::Boolean:
      c.kind = Cell::Kind::Bool;
      c.integer = v.rawInt() != 0;
      break;
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
      c.kind = Cell::Kind::Real;
      c.real = v.toDouble();
      break;
    case VarType::Date:
      c.kind = Cell::Kind::Date;
      c.real = v.rawReal();
      break;
    case VarType::String:
      c.kind = Cell::Kind::Bytes;
      c.bytes = v.str();
      break;
    default:
      c.kind = Cell::Kind::Int;
      c.integer = v.rawInt();
      break;
  }
  return c;
}

// The rows for a sink that takes cells: read in place where the bytes are at
// hand, through readValue where they are not. Rows read wholly in place go to
// the sink in runs; the run so far is handed over before anything that may
// replace the bytes its cells point into (a read through the source) and
// before a failure is raised, so the sink sees every row before it in order.
void readCellRows(WireReader& in, ResultSetSink& sink, std::size_t n, int firstRowTimeout,
                  int timeout) {
  constexpr std::size_t kRunCells = 2048;
  const std::size_t runRows = n == 0 ? 1 : std::clamp<std::size_t>(kRunCells / n, 1, 64);
  std::vector<Cell> cells(runRows * n);
  std::vector<Value> held(n);
  std::vector<char> own(n);  // the cell points into held
  std::size_t pending = 0;   // whole rows at the start of cells
  const auto handOver = [&] {
    if (pending > 0) sink.setRows(cells.data(), pending, n);
    pending = 0;
  };
  int markerTimeout = firstRowTimeout;
  for (;;) {
    if (!markerInPlace(in)) handOver();
    const std::int64_t marker = readMarker(in, markerTimeout);
    markerTimeout = timeout;
    if (marker == kEndMarker || marker == kFailureMarker) {
      handOver();
      if (marker == kEndMarker) return;
      raiseServerText(in, timeout);
    }
    Cell* row = cells.data() + pending * n;
    bool anyOwn = false;
    for (std::size_t i = 0; i < n; ++i) {
      const char* p = in.peek();
      const std::size_t size = cellInPlace(p, in.atHand(), row[i]);
      if (size > 0) {
        in.skipTo(p + size);
        continue;
      }
      if (pending > 0) {
        // The whole rows go first; this one moves to the front.
        sink.setRows(cells.data(), pending, n);
        std::copy(row, row + i, cells.data());
        row = cells.data();
        pending = 0;
      }
      // Reading through the source may replace the bytes that earlier cells
      // of this row point into: those are copied first.
      for (std::size_t j = 0; j < i; ++j) {
        if (row[j].kind != Cell::Kind::Bytes || own[j]) continue;
        held[j] = Value(std::string(row[j].bytes));
        row[j].bytes = held[j].str();
        own[j] = 1;
      }
      held[i] = readValue(in, timeout);
      row[i] = cellOf(held[i]);
      own[i] = 1;
      anyOwn = true;
    }
    if (anyOwn) {
      // The row holds values of its own: it goes now, alone.
      sink.setRows(row, 1, n);
      std::fill(own.begin(), own.end(), 0);
    } else if (++pending == runRows) {
      handOver();
    }
  }
}

}  // namespace

void readCellResultSet(WireReader& in, ResultSetSink& sink, int firstRowTimeout, int timeout) {
  readWhole(in, sink, timeout,
            [&](std::size_t n) { readCellRows(in, sink, n, firstRowTimeout, timeout); });
}

void loadResultSet(ByteSource& source, ResultSetSink& sink, int firstRowTimeout, int timeout) {
  WireReader in(source);
  if (sink.takesCells()) {
    readCellResultSet(in, sink, firstRowTimeout, timeout);
  } else {
    readResultSet(in, sink, firstRowTimeout, timeout);
  }
}

}  // namespace zq::protocol
