#pragma once
// Helpers of the protocol targets: a decode with its outcome, values compared
// bit for bit, and the check that a value written again reads back the same.

#include <bit>
#include <cstring>
#include <string>

#include "fuzz/support.h"
#include "protocol/value.h"
#include "protocol/value_codec.h"

namespace zq::fuzz {

// What one decode came to: the value, or the text it failed with, and the
// bytes of the source it spanned.
struct FuzzRead {
  protocol::Value value;
  std::string error;
  std::size_t start = 0;
  std::size_t end = 0;
};

template <class Read>
FuzzRead readOne(FuzzSource& source, Read read) {
  FuzzRead r;
  r.start = source.position();
  try {
    r.value = read();
  } catch (const Error& e) {
    r.error = std::string("!") + e.what();
  }
  r.end = source.position();
  return r;
}

// Same kind, same payload, floating point compared by its bits.
inline bool sameValue(const protocol::Value& a, const protocol::Value& b) {
  return a.type() == b.type() && a.rawInt() == b.rawInt() &&
         std::bit_cast<std::uint64_t>(a.rawReal()) == std::bit_cast<std::uint64_t>(b.rawReal()) &&
         a.str() == b.str();
}

// The payload a value stands for, whatever width the wire gave it.
inline bool sameMeaning(const protocol::Value& a, const protocol::Value& b) {
  if (a.isIntegral() && b.isIntegral()) return a.rawInt() == b.rawInt();
  if (a.type() == protocol::VarType::Date || b.type() == protocol::VarType::Date)
    return a.type() == b.type();  // the millisecond is checked on its own
  return sameValue(a, b);
}

// A date the wire cannot carry is refused when written again; anything else
// read must be writable.
inline bool refusedDate(const Error& e) {
  return std::string_view(e.what()) == "Date is out of range (TJTransport.sendVariant).";
}

// Writes the value and reads it back: the same meaning, and writing that
// again gives the same bytes. A date past the wire's range may refuse.
inline void checkRewrite(const protocol::Value& v) {
  std::string wire;
  try {
    protocol::encodeValue(wire, v);
  } catch (const Error& e) {
    check(v.type() == protocol::VarType::Date && refusedDate(e), "a value read cannot be written");
    return;
  }
  protocol::BufferSource source(wire);
  const protocol::Value back = protocol::readValue(source, 0);
  check(source.atEnd(), "a value written is read back short");
  check(sameMeaning(v, back), "a value written reads back as another");
  if (v.type() == protocol::VarType::Date) return;
  std::string again;
  protocol::encodeValue(again, back);
  check(again == wire, "a value read back is written differently");
}

}  // namespace zq::fuzz
