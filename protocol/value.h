#pragma once
// The tagged value that travels between the service and the application
// server: request parameters, results, login fields and result-set cells.
// Kind numbers are the classic variant type codes; they appear in messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace zq::protocol {

enum class VarType : std::uint16_t {
  Empty = 0,
  Null = 1,
  SmallInt = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  Boolean = 11,
  ShortInt = 16,
  Byte = 17,
  Word = 18,
  LongWord = 19,
  Int64 = 20,
  UInt64 = 21,  // can be held, but has no wire form
  String = 256,
};

const char* varTypeName(VarType type);

class Value {
 public:
  Value() = default;  // Empty
  Value(std::int32_t v) : type_(VarType::Integer), int_(v) {}
  Value(std::int64_t v) : type_(VarType::Int64), int_(v) {}
  Value(double v) : type_(VarType::Double), real_(v) {}
  Value(bool v) : type_(VarType::Boolean), int_(v ? 1 : 0) {}
  Value(std::string v) : type_(VarType::String), str_(std::move(v)) {}
  Value(std::string_view v) : type_(VarType::String), str_(v) {}
  Value(const char* v) : type_(VarType::String), str_(v) {}

  static Value null() { return Value(VarType::Null); }
  static Value shortInt(std::int8_t v) { return Value(VarType::ShortInt, v); }
  static Value byte(std::uint8_t v) { return Value(VarType::Byte, v); }
  static Value smallInt(std::int16_t v) { return Value(VarType::SmallInt, v); }
  static Value word(std::uint16_t v) { return Value(VarType::Word, v); }
  static Value longWord(std::uint32_t v) { return Value(VarType::LongWord, v); }
  static Value uint64(std::uint64_t v) {
    Value r(VarType::UInt64);
    r.int_ = static_cast<std::int64_t>(v);
    return r;
  }
  static Value single(float v) {
    Value r(VarType::Single);
    r.real_ = v;
    return r;
  }
  // Money in units of 1/10000, as the currency type keeps it.
  static Value currency(std::int64_t tenThousandths) {
    return Value(VarType::Currency, tenThousandths);
  }
  // Days since 1899-12-30, local time.
  static Value date(double days) {
    Value r(VarType::Date);
    r.real_ = days;
    return r;
  }

  VarType type() const { return type_; }
  bool isEmpty() const { return type_ == VarType::Empty; }
  bool isNull() const { return type_ == VarType::Null; }
  bool isIntegral() const;
  bool isReal() const;

  // Raw payloads: the integer of integral kinds and Boolean, the number of
  // Single/Double/Date, the ten-thousandths of Currency, the bytes of String.
  std::int64_t rawInt() const { return int_; }
  double rawReal() const { return real_; }
  const std::string& str() const { return str_; }

  // Conversions in the manner of variants; a value that cannot be converted
  // raises "Could not convert variant of type (X) into type (Y)".
  std::int64_t toInt64() const;
  std::int32_t toInt32() const;
  double toDouble() const;
  bool toBool() const;
  std::string toString() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  explicit Value(VarType t, std::int64_t v = 0) : type_(t), int_(v) {}
  [[noreturn]] void cannotConvert(const char* target) const;

  VarType type_ = VarType::Empty;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string str_;
};

}  // namespace zq::protocol
