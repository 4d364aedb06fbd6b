#pragma once
// How far a unit of a client's input reaches in the plain bytes received so
// far: the values of the login, or the reply to a pushed batch. The server
// decodes a unit only once all its bytes are in, so bytes that end inside it
// are an ordinary answer here ("at least N"), not an error on the way.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zq::appserver {

struct Extent {
  bool whole = false;
  // whole: the unit's length; otherwise the length the bytes must reach at least.
  std::size_t size = 0;
};

// `count` values one after the other. An unknown tag raises the decoder's
// error for it.
Extent valuesExtent(std::string_view bytes, std::size_t count);

// The reply 'R' to batch `number`, which held `requests` requests. Where the
// decoder refuses a reply (a wrong head, more replies than requests, a
// result set that failed or cannot be read) the reply counts as whole up to
// that point, so the refusal comes as soon as its bytes are in; the
// conversions the decoder makes on the way raise their errors here too.
Extent replyExtent(std::string_view bytes, std::uint8_t number, std::size_t requests);

}  // namespace zq::appserver
