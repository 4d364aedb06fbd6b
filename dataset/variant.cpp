/*
 * Turns a Variant into display text and compares two Variants. Date-times are printed through
 * decodeDateTime, and equality first requires the same kind, then compares only the one field that
 * kind uses.
 */
#include "dataset/variant.h"

#include <cstdio>

#include "common/datetime.h"

namespace zq::dataset {

namespace {

std::string dateTimeText(double days) {
  try {
    const DateTimeParts p = decodeDateTime(days);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buf;
  } catch (...) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", days);
    return buf;
  }
}

}  // namespace

std::string Variant::toString() const {
  char buf[40];
  switch (kind_) {
    case Kind::Null:
      return std::string();
    case Kind::Boolean:
      return int_ ? "True" : "False";
    case Kind::Integer:
      return std::to_string(int_);
    case Kind::Float:
      std::snprintf(buf, sizeof buf, "%.15g", real_);
      return buf;
    case Kind::DateTime:
      return dateTimeText(real_);
    case Kind::String:
      return str_;
  }
  return std::string();
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Variant::Kind::Null:
      return true;
    case Variant::Kind::Float:
    case Variant::Kind::DateTime:
      return a.real_ == b.real_;
    case Variant::Kind::String:
      return a.str_ == b.str_;
    // Boolean and Integer both keep their value in int_, so true equals only another Boolean
    // holding 1, never Integer 1.
    default:
      return a.int_ == b.int_;
  }
}

}  // namespace zq::dataset
