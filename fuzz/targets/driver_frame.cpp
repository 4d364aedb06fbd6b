// Terminal-FA frames, taken from a byte stream as the emulator does (start
// bytes sought again after garbage) and as the driver reads an answer (the
// head, then the length it gives). A frame taken out is written back to the
// same bytes; the stream is used up without a step that takes nothing.

#include "driver/frame.h"
#include "fuzz/support.h"

namespace zq::fuzz {

const Bounds kBounds{8, 1 << 16};

void fuzzOne(std::string_view data) {
  using driver::FrameStatus;
  std::string_view rest = data;
  while (!rest.empty()) {
    driver::Frame frame;
    std::size_t used = 0;
    const FrameStatus status = driver::decodeFrame(rest, frame, used);
    std::size_t length = 0;
    const bool head = driver::frameLength(rest, length);
    switch (status) {
      case FrameStatus::ok:
        check(head && used == length + driver::kFrameOverhead && used <= rest.size(),
              "a frame's length and what was used disagree");
        check(driver::encodeFrame(frame.head, frame.data) == rest.substr(0, used),
              "a frame taken out is written back differently");
        break;
      case FrameStatus::needMore:
        check(used == 0 && (!head || rest.size() < length + driver::kFrameOverhead),
              "more is wanted of a whole frame");
        return;
      case FrameStatus::badHeader:
        check(!head && used == 0, "a good head refused");
        used = rest.find(static_cast<char>(driver::kFrameStart0), 1);
        if (used == std::string_view::npos) used = rest.size();
        break;
      case FrameStatus::badLength:
        check(head && length == 0, "a length refused that is not zero");
        used = 4;
        break;
      case FrameStatus::badCrc:
        check(head && used == length + driver::kFrameOverhead && used <= rest.size(),
              "a frame with a bad CRC is not passed whole");
        break;
    }
    check(used > 0 && used <= rest.size(), "a step of the stream takes nothing or too much");
    rest.remove_prefix(used);
  }
}

}  // namespace zq::fuzz
