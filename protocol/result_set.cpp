/*
 * Reads a result set from the wire into a sink, and writes one in the same layout. The layout is a
 * field count and four values per field, then, for each row, a row marker and one value per field,
 * closed by an end marker. A count of -1 followed by a text is a server failure. Depending on the
 * sink, rows are read value by value or skipped through dropRows, which is instantiated on
 * DropSink when the sink is one.
 */
#include "protocol/result_set.h"

#include "protocol/messages.h"
#include "protocol/result_set_wire.h"
#include "protocol/value_codec.h"
#include "protocol/wire_reader.h"

namespace zq::protocol {

using namespace wire;

namespace {

// The rows for a sink that keeps nothing: the cells are passed over in place.
// The position lives in a local across the sink's calls and is handed to the
// reader before each of them, so the reader never has to be read back from
// memory in the loop, and a throwing sink leaves the source where it was.
// A template so that the drop sink's (final, empty) calls are made directly
// and vanish.
template <class Sink>
void dropRows(WireReader& in, Sink& sink, std::size_t n, int firstRowTimeout, int timeout) {
  int markerTimeout = firstRowTimeout;
  const char* next = in.peek();
  const char* end = next + in.atHand();
  for (;;) {
    std::int64_t marker = 0;
    // Fast path for the usual marker: an int8 tag whose byte is also at hand is decoded in place.
    // Anything else goes through readValue, after which the buffer may have changed, so next and
    // end are taken afresh.
    if (end - next >= 2 && static_cast<unsigned char>(next[0]) == tag::kInt8) {
      marker = static_cast<std::int8_t>(next[1]);
      next += 2;
      in.skipTo(next);
    } else {
      in.skipTo(next);
      marker = readValue(in, markerTimeout).toInt64();
      next = in.peek();
      end = next + in.atHand();
    }
    // Only the first marker waits firstRowTimeout; every later one waits timeout.
    markerTimeout = timeout;
    if (marker == kEndMarker) return;
    if (marker == kFailureMarker) raiseServerText(in, timeout);
    sink.beginRow();
    std::size_t left = n;
    // Cells wholly at hand are skipped without touching the source. left counts the cells still to
    // skip; those are read through the source, and then next and end are reloaded.
    next = skipInPlace(next, end, left);
    in.skipTo(next);
    if (left > 0) {
      for (; left > 0; --left) skipValue(in, timeout);
      next = in.peek();
      end = next + in.atHand();
    }
    sink.endRow();
  }
}

}  // namespace

void readResultSet(ByteSource& source, ResultSetSink& sink, int firstRowTimeout, int timeout) {
  WireReader in(source);
  readResultSet(in, sink, firstRowTimeout, timeout);
}

void readResultSet(WireReader& in, ResultSetSink& sink, int firstRowTimeout, int timeout) {
  readWhole(in, sink, timeout, [&](std::size_t n) {
    // A sink that keeps values gets each cell as a Value through setValue, between beginRow and
    // endRow.
    if (sink.keepsValues()) {
      int markerTimeout = firstRowTimeout;
      for (;;) {
        const std::int64_t marker = readMarker(in, markerTimeout);
        markerTimeout = timeout;
        if (marker == kEndMarker) break;
        if (marker == kFailureMarker) raiseServerText(in, timeout);
        sink.beginRow();
        for (std::size_t i = 0; i < n; ++i) sink.setValue(i, readValue(in, timeout));
        sink.endRow();
      }
    } else if (auto* drop = dynamic_cast<DropSink*>(&sink)) {
      dropRows(in, *drop, n, firstRowTimeout, timeout);
    } else {
      dropRows(in, sink, n, firstRowTimeout, timeout);
    }
  });
}

namespace wire {

void raiseServerText(WireReader& in, int timeout) {
  throw Error(readValue(in, timeout).toString());
}

std::size_t readFieldHead(WireReader& in, ResultSetSink& sink, int timeout) {
  const std::int64_t count = readValue(in, timeout).toInt64();
  // A count of -1 is the form writeFailedResultSet writes, and the text after it is raised as an
  // Error. Any other negative count is a format error.
  if (count == -1) raiseServerText(in, timeout);
  if (count < 0)
    throw FormatError("field count " + std::to_string(count) + ", TJTransport.recvDataset");
  const auto n = static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < n; ++i) {
    FieldDescriptor f;
    f.name = readValue(in, timeout).toString();
    f.sqlType = readValue(in, timeout).toInt32();
    f.size = readValue(in, timeout).toInt32();
    f.precision = readValue(in, timeout).toInt32();
    // An empty name becomes fld_ plus its one-based position, so an unnamed third field becomes
    // fld_3.
    if (f.name.empty()) f.name = "fld_" + std::to_string(i + 1);
    if (f.size > kMaxFieldSize)
      throw Error("Field size (" + std::to_string(f.size) + std::string(msg::kFieldSizeHint));
    sink.addField(i, f);
  }
  sink.openForRows();
  return n;
}

}  // namespace wire

void writeResultSet(ByteSink& out, ResultSetSource& source) {
  const std::vector<FieldDef> fields = source.fields();
  out.writeValue(Value(static_cast<std::int32_t>(fields.size())));
  for (const FieldDef& f : fields) {
    out.writeValue(Value(f.name));
    out.writeValue(Value(fieldTypeToJavaType(f.type)));
    out.writeValue(Value(f.size));
    // Only Float and BCD carry a precision. Other fields send byte 0 in its place, so every field
    // still has four values.
    const bool hasPrecision = f.type == FieldType::Float || f.type == FieldType::BCD;
    out.writeValue(hasPrecision ? Value(f.precision) : Value::byte(0));
  }
  for (source.first(); !source.eof(); source.next()) {
    out.writeValue(Value::byte(static_cast<std::uint8_t>(kRowMarker)));
    for (std::size_t i = 0; i < fields.size(); ++i) out.writeValue(source.fieldValue(i));
  }
  out.writeValue(Value::byte(static_cast<std::uint8_t>(kEndMarker)));
}

void writeFailedResultSet(ByteSink& out, const std::string& message) {
  out.writeValue(Value(-1));
  out.writeValue(Value(message));
}

void MemoryResultSet::beginLoad() {
  open_ = false;
  loaded_ = false;
  fields_.clear();
  rows_.clear();
}

// The index is not used; fields are appended in call order. Size is kept only for string, byte and
// array types, and a Float takes its precision from the descriptor's size. Other types keep
// FieldDef's defaults.
void MemoryResultSet::addField(std::size_t, const FieldDescriptor& field) {
  FieldDef def;
  def.name = field.name;
  def.type = javaTypeToFieldType(field.sqlType);
  switch (def.type) {
    case FieldType::String:
    case FieldType::Bytes:
    case FieldType::VarBytes:
    case FieldType::Array:
      def.size = field.size;
      break;
    case FieldType::Float:
      def.precision = field.size;
      break;
    default:
      break;
  }
  fields_.push_back(std::move(def));
}

}  // namespace zq::protocol
