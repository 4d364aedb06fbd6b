// fa-emu's registers take commands from the driver: frames cut out of the
// byte stream (start bytes sought again after garbage, as the emulator
// does), each command executed on a register. Every answer is a frame that
// reads back as itself; the register's state survives its state file (JSON
// written and read again) after the commands.

#include "driver/frame.h"
#include "fuzz/support.h"
#include "tools/fa-emu/fiscal_register.h"

namespace zq::fuzz {

const Bounds kBounds{512, 4 << 20};

namespace {

constexpr TDateTime kNow = 45356.5;  // 2024-03-05 12:00

void execute(faemu::FiscalRegister& reg, std::uint8_t code, std::string_view data) {
  const faemu::Reply reply = reg.execute(code, data);
  if (reply.silent) return;
  const std::string frame = reply.frame();
  driver::Frame back;
  std::size_t used = 0;
  check(driver::decodeFrame(frame, back, used) == driver::FrameStatus::ok && used == frame.size(),
        "an answer is not a frame");
  check(back.head == reply.status && back.data == reply.data, "an answer frame reads otherwise");
}

// Costs more than the commands: done for half of the inputs.
void checkStateFile(const faemu::FiscalRegister& reg, std::uint8_t config) {
  if (config & 0x10) return;
  const nlohmann::json state = faemu::toJson(reg.state());
  check(faemu::toJson(faemu::fromJson(state)) == state, "a register's state file reads otherwise");
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  faemu::RegisterState state = faemu::defaultState(0, config & 1 ? 120 : 105, kNow);
  if (config & 2) faemu::makeFresh(state);
  if (config & 4) state.fnPresent = false;
  faemu::FiscalRegister reg(std::move(state), [] { return kNow; });
  std::string_view rest = in.rest();
  // Raw frames as they come over the line, or (config bit 3) plain commands
  // of a code byte and a data length byte, so that the fuzzer need not make
  // up CRCs.
  if (config & 8) {
    Input commands(rest);
    while (!commands.empty()) {
      const std::uint8_t code = commands.byte();
      execute(reg, code, commands.piece());
    }
    checkStateFile(reg, config);
    return;
  }
  while (!rest.empty()) {
    driver::Frame frame;
    std::size_t used = 0;
    switch (driver::decodeFrame(rest, frame, used)) {
      case driver::FrameStatus::needMore:
        used = rest.size();
        break;
      case driver::FrameStatus::badHeader:
        used = rest.find(static_cast<char>(driver::kFrameStart0), 1);
        if (used == std::string_view::npos) used = rest.size();
        break;
      case driver::FrameStatus::badLength:
      case driver::FrameStatus::badCrc:
        used = used > 0 ? used : 4;
        break;
      case driver::FrameStatus::ok:
        execute(reg, frame.head, frame.data);
        break;
    }
    rest.remove_prefix(used);
  }
  checkStateFile(reg, config);
}

}  // namespace zq::fuzz
