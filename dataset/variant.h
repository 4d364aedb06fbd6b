#pragma once
// A field value as the table hands it out and takes it in: Null, a flag, a
// whole number, a real number, a date-time (days since 1899-12-30) or bytes.

#include <cstdint>
#include <string>

namespace zq::dataset {

class Variant {
 public:
  enum class Kind { Null, Boolean, Integer, Float, DateTime, String };

  Variant() = default;  // Null
  Variant(bool v) : kind_(Kind::Boolean), int_(v ? 1 : 0) {}
  Variant(int v) : kind_(Kind::Integer), int_(v) {}
  Variant(std::int64_t v) : kind_(Kind::Integer), int_(v) {}
  Variant(double v) : kind_(Kind::Float), real_(v) {}
  Variant(std::string v) : kind_(Kind::String), str_(std::move(v)) {}
  Variant(const char* v) : kind_(Kind::String), str_(v) {}
  static Variant dateTime(double days) {
    Variant r;
    r.kind_ = Kind::DateTime;
    r.real_ = days;
    return r;
  }

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  std::int64_t intValue() const { return int_; }
  double realValue() const { return real_; }
  const std::string& str() const { return str_; }

  // Text as a field shows it: "" for Null, "True"/"False", decimal numbers,
  // dates as "YYYY-MM-DD HH:MM:SS".
  std::string toString() const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  Kind kind_ = Kind::Null;
  std::int64_t int_ = 0;
  double real_ = 0;
  std::string str_;
};

}  // namespace zq::dataset
