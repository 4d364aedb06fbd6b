#include "protocol/result_set.h"

#include "protocol/messages.h"
#include "protocol/value_codec.h"

namespace zq::protocol {

namespace {

constexpr std::int64_t kRowMarker = 0;
constexpr std::int64_t kEndMarker = 1;
constexpr std::int64_t kFailureMarker = 2;

[[noreturn]] void raiseServerText(ByteSource& in, int timeout) {
  throw Error(readValue(in, timeout).toString());
}

// Ends the rows on every path, as the loader restores its field handlers.
struct RowsGuard {
  ResultSetSink& sink;
  ~RowsGuard() { sink.rowsEnded(); }
};

}  // namespace

void readResultSet(ByteSource& in, ResultSetSink& sink, int firstRowTimeout, int timeout) {
  sink.beginLoad();
  const std::int64_t count = readValue(in, timeout).toInt64();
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
    if (f.name.empty()) f.name = "fld_" + std::to_string(i + 1);
    if (f.size > kMaxFieldSize)
      throw Error("Field size (" + std::to_string(f.size) + std::string(msg::kFieldSizeHint));
    sink.addField(i, f);
  }
  sink.openForRows();
  const bool keep = sink.keepsValues();
  {
    RowsGuard guard{sink};
    int markerTimeout = firstRowTimeout;
    for (;;) {
      const std::int64_t marker = readValue(in, markerTimeout).toInt64();
      markerTimeout = timeout;
      if (marker == kEndMarker) break;
      if (marker == kFailureMarker) raiseServerText(in, timeout);
      sink.beginRow();
      if (keep) {
        for (std::size_t i = 0; i < n; ++i) sink.setValue(i, readValue(in, timeout));
      } else {
        for (std::size_t i = 0; i < n; ++i) skipValue(in, timeout);
      }
      sink.endRow();
    }
  }
  sink.endLoad();
}

void writeResultSet(ByteSink& out, ResultSetSource& source) {
  const std::vector<FieldDef> fields = source.fields();
  out.writeValue(Value(static_cast<std::int32_t>(fields.size())));
  for (const FieldDef& f : fields) {
    out.writeValue(Value(f.name));
    out.writeValue(Value(fieldTypeToJavaType(f.type)));
    out.writeValue(Value(f.size));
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
