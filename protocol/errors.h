#pragma once
// Failures of the transport: the code-to-text table and the exceptions that
// the pure decoders raise.

#include <string>
#include <string_view>

#include "common/error.h"

namespace zq::protocol {

// "<text> (<detail>)." or "<text>." for a transport error code; Russian texts
// pass through the translation hook.
std::string transportErrorText(int code, const std::string& detail = std::string());

// The input ended before the message did (buffer decoding only; on a socket
// this shows as a time-out instead).
class TruncatedError : public Error {
 public:
  TruncatedError() : Error("Unexpected end of data.") {}
};

// A message head or count that does not fit the layout. Its text is that of
// transport error 2 with the detail; a transport raises it as error 2.
class FormatError : public Error {
 public:
  explicit FormatError(std::string detail);
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

}  // namespace zq::protocol
