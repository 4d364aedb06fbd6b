/*
 * Shared tables of values and their exact wire bytes. valueCases pairs what a sender holds with
 * the bytes it must write and with what a receiver reads from those bytes; the two values differ
 * where the wire changes the type. readOnlyCases gives bytes that this library must read but never
 * writes, together with the value expected from them. The transport test sends every sent value
 * and has the peer compare the bytes with wire. It then feeds the wire strings back and compares
 * what is read with received.
 */
#pragma once
// Values and their exact wire bytes, shared by the codec and the socket tests.

#include <string>
#include <vector>

#include "peer.h"
#include "protocol/value.h"

namespace cases {

using zq::protocol::Value;

struct ValueCase {
  const char* name;
  Value sent;  // what the sender holds
  // Exact bytes including the tag, compared whole, so one extra or missing byte fails.
  std::string wire;
  Value received;  // what the receiver reads back
};

// Integers take the smallest form that holds them, whatever the sender's type: 127 and -128 take
// one byte; 128, 32767 and byte 200 take two; -32769 and word 40000 take four; longword 5 takes
// eight. The receiver gets the type of the form. single widens to double, currency 125000 reads
// back as 12.5, and an empty Value travels as null.
inline std::vector<ValueCase> valueCases() {
  // 255 is the longest string with a one-byte length; 256 moves to the form with a four-byte
  // length.
  const std::string s255(255, 'x'), s256(256, 'y');
  // Wire dates count milliseconds from day 25569: 1000 ms / 1000 = 1 s, / 86400 = one second as a
  // fraction of a day, + 25569.
  const double oneSecond = 1000.0 / 1000.0 / 86400.0 + 25569.0;
  return {
      {"null", Value::null(), peer::hex("00"), Value::null()},
      {"empty", Value(), peer::hex("00"), Value::null()},
      {"int 127", Value(127), peer::hex("04 7F"), Value::shortInt(127)},
      {"int -128", Value(-128), peer::hex("04 80"), Value::shortInt(-128)},
      {"int 128", Value(128), peer::hex("09 00 80"), Value::smallInt(128)},
      {"int 32767", Value(32767), peer::hex("09 7F FF"), Value::smallInt(32767)},
      {"int -32769", Value(-32769), peer::hex("07 FF FF 7F FF"), Value(-32769)},
      {"shortint -1", Value::shortInt(-1), peer::hex("04 FF"), Value::shortInt(-1)},
      {"byte 200", Value::byte(200), peer::hex("09 00 C8"), Value::smallInt(200)},
      {"smallint 300", Value::smallInt(300), peer::hex("09 01 2C"), Value::smallInt(300)},
      {"word 40000", Value::word(40000), peer::hex("07 00 00 9C 40"), Value(40000)},
      {"longword 5", Value::longWord(5), peer::hex("08 00 00 00 00 00 00 00 05"),
       Value(std::int64_t{5})},
      {"int64 -2", Value(std::int64_t{-2}), peer::hex("08 FF FF FF FF FF FF FF FE"),
       Value(std::int64_t{-2})},
      {"single 1.5", Value::single(1.5f), peer::hex("06 3F C0 00 00"), Value(1.5)},
      {"double 1.5", Value(1.5), peer::hex("05 3F F8 00 00 00 00 00 00"), Value(1.5)},
      {"currency 12.5", Value::currency(125000), peer::hex("05 40 29 00 00 00 00 00 00"),
       Value(12.5)},
      {"date epoch", Value::date(25569.0), peer::hex("03 00 00 00 00 00 00 00 00"),
       Value::date(25569.0)},
      {"date epoch + 1 s", Value::date(oneSecond), peer::hex("03 00 00 00 00 00 00 03 E8"),
       Value::date(oneSecond)},
      {"true", Value(true), peer::hex("0B"), Value(true)},
      {"false", Value(false), peer::hex("0A"), Value(false)},
      {"empty string", Value(""), peer::hex("01 00"), Value("")},
      {"cp1251 bytes", Value("\xD7\xE5\xEA"), peer::hex("01 03 D7 E5 EA"), Value("\xD7\xE5\xEA")},
      {"string 255", Value(s255), peer::hex("01 FF") + s255, Value(s255)},
      {"string 256", Value(s256), peer::hex("02 00 00 01 00") + s256, Value(s256)},
  };
}

// Tags a sender of this library never writes but must read.
struct ReadCase {
  const char* name;
  std::string wire;
  Value received;
};

inline std::vector<ReadCase> readOnlyCases() {
  // A tag 2 string of length 1 and a tag 7 holding 5 are shorter forms in valueCases. The date is
  // -86400000 ms / 1000 / 86400 = -1 day, so it reads back as day 25568.
  return {
      {"tag 12 string", peer::hex("0C 00 00 00 02 41 42"), Value("AB")},
      {"tag 2 short string", peer::hex("02 00 00 00 01 41"), Value("A")},
      {"tag 7 positive", peer::hex("07 00 00 00 05"), Value(5)},
      {"tag 8 large", peer::hex("08 7F FF FF FF FF FF FF FF"),
       Value(std::int64_t{0x7FFFFFFFFFFFFFFF})},
      {"tag 3 before 1970", peer::hex("03 FF FF FF FF FA D9 A4 00"),
       Value::date(-86400000.0 / 1000.0 / 86400.0 + 25569.0)},
  };
}

}  // namespace cases
