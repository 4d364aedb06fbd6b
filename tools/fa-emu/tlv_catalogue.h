#pragma once
// What the register knows about the tags it receives: the kind of each value,
// so that command data can be read and shown in the journal.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "driver/tlv.h"

namespace zq::faemu {

enum class TagKind { unknown, string, vln, fvln, byte, word, dateTime, unixTime, structure };

TagKind tagKind(std::uint16_t tag);

// CP866 (the register's code page) -> UTF-8, for the journal and state file.
std::string oemToUtf8(std::string_view oem);
// UTF-8 -> CP866, for texts the register answers with from its settings.
std::string utf8ToOem(std::string_view utf8);

// Command data as a JSON array of TLVs: tag, length, the decoded value (text,
// number or nested TLVs) and the raw bytes in hex.
nlohmann::json tlvsToJson(std::string_view data);

// Typed reading of a parsed TLV list. Absent tags give the fallback.
std::string tlvText(const driver::TTLVArray& tlvs, std::uint16_t tag);  // CP866 bytes
std::uint64_t tlvNumber(const driver::TTLVArray& tlvs, std::uint16_t tag,
                        std::uint64_t fallback = 0);
bool hasTag(const driver::TTLVArray& tlvs, std::uint16_t tag);

}  // namespace zq::faemu
