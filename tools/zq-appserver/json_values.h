#pragma once
// Values in JSON, as the control interface and `zq-appserver push` write them:
// {"kind": "Int64", "value": 5}. Strings are UTF-8 in JSON and CP1251 on the
// wire; dates are days since 1899-12-30 (or "YYYY-MM-DD HH:MM:SS" text).

#include <nlohmann/json.hpp>

#include "protocol/result_set.h"
#include "protocol/value.h"

namespace zq::appserver {

// Always an object with "kind" and "value"; a Date also carries "text".
nlohmann::json valueToJson(const protocol::Value& v);
// An object with "kind", or a bare JSON value (integer -> Integer, or Int64
// beyond 32 bits; fraction -> Double; text -> String; true/false -> Boolean;
// null -> Null). Raises zq::Error for unknown kinds and out-of-range numbers.
protocol::Value jsonToValue(const nlohmann::json& j);

// "Int64:5", "String:abc", "Null", or bare text (a whole number is an
// Integer, anything else a String): the command line's form of a value.
protocol::Value parseValueArgument(const std::string& text);

nlohmann::json resultSetToJson(const protocol::MemoryResultSet& rs);

}  // namespace zq::appserver
