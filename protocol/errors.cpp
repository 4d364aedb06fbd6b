/*
 * Maps a transport error code to its message text, and builds the exception for malformed replies
 * from the bad-reply text plus a detail.
 */
#include "protocol/errors.h"

#include "common/text.h"
#include "common/translator.h"
#include "protocol/messages.h"

namespace zq::protocol {

std::string transportErrorText(int code, const std::string& detail) {
  std::string text;
  switch (code) {
    case msg::kTimeout:
      text = TranslateText(ru(msg::kTimeoutText));
      break;
    case msg::kBadReply:
      text = TranslateText(ru(msg::kBadReplyText));
      break;
    // These two texts are used as they stand, without the translation hook that the others pass
    // through.
    case msg::kRivalQuery:
      text = std::string(msg::kRivalQueryText);
      break;
    case msg::kNoCachedQuery:
      text = std::string(msg::kNoCachedQueryText);
      break;
    case msg::kCancelled:
      text = TranslateText(ru(msg::kCancelledText));
      break;
    case msg::kSendFailed:
      text = TranslateText(ru(msg::kSendFailedText));
      break;
    default:
      text = std::string(msg::kUnknownErrorText);
      break;
  }
  // With the detail "bad head" the result is "<text> (bad head)."; with no detail it is "<text>.".
  return detail.empty() ? text + "." : text + " (" + detail + ").";
}

FormatError::FormatError(std::string detail)
    : Error(transportErrorText(msg::kBadReply, detail)), detail_(std::move(detail)) {}

}  // namespace zq::protocol
