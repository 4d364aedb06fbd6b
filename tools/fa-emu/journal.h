#pragma once
// The journal: one JSON object per line for every command received and every
// answer sent (or withheld), with the TLVs decoded, so a test or a person can
// see exactly what the driver sent.

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zq::faemu {

struct Reply;

class Journal {
 public:
  Journal() = default;
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // "-" writes to standard output. Raises zq::Error when the file cannot be
  // opened. Without open() nothing is written.
  void open(const std::string& path);
  bool active() const { return out_ != nullptr; }

  void command(int reg, std::string_view link, std::uint8_t code, std::string_view data);
  // fault: the injected fault that shaped this answer, empty for none; text:
  // the error's message (UTF-8) for a refusal.
  void answer(int reg, std::string_view link, std::uint8_t code, const Reply& reply,
              std::string_view fault, const std::string& errorText);
  // Link events: a frame with a bad CRC, a dropped connection, ...
  void event(int reg, std::string_view link, std::string_view what, std::string_view detail = {});

  // The JSON of a command line, exposed for the tests.
  static nlohmann::json commandJson(int reg, std::string_view link, std::uint8_t code,
                                    std::string_view data);

 private:
  void write(nlohmann::json& j);

  std::FILE* out_ = nullptr;
  bool ownsFile_ = false;
};

// "0x2B"
std::string codeText(std::uint8_t code);
// Commands whose data (or answers whose data) are TLVs.
bool commandCarriesTlvs(std::uint8_t code);
bool answerCarriesTlvs(std::uint8_t code);

}  // namespace zq::faemu
