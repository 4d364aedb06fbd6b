/*
 * Sorts the tags the register receives into value kinds and uses that kind both to show command
 * data as JSON and to read single values from a parsed list. tagKind drives tlvValue, tlvsToJson
 * and tlvNumber; structure tags call back into tlvsToJson, so nested TLVs appear as nested arrays.
 * Text passes between CP866 and UTF-8 by way of CP1251.
 */
#include "tools/fa-emu/tlv_catalogue.h"

#include "common/datetime.h"
#include "common/text.h"
#include "driver/frame.h"

namespace zq::faemu {

using driver::TTLVArray;

// Any tag not listed gives unknown, which tlvsToJson shows only as tag, length and hex. Adding a
// tag here changes both its journal form and how tlvNumber reads it.
TagKind tagKind(std::uint16_t tag) {
  switch (tag) {
    case 1008:
    case 1009:
    case 1017:
    case 1021:
    case 1030:
    case 1036:
    case 1046:
    case 1048:
    case 1117:
    case 1162:
    case 1171:
    case 1177:
    case 1179:
    case 1187:
    case 1191:
    case 1203:
    case 1225:
    case 1226:
    case 1263:
    case 1264:
    case 1265:
    case 2000:
    case 30002:
    case 30003:
    case 30004:
    case 30005:
    case 30040:
    case 30050:
      return TagKind::string;
    case 1031:
    case 1079:
    case 1081:
    case 1102:
    case 1103:
    case 1104:
    case 1105:
    case 1106:
    case 1107:
    case 1215:
    case 1216:
    case 1217:
      return TagKind::vln;
    case 1023:
      return TagKind::fvln;
    case 1055:
    case 1057:
    case 1173:
    case 1199:
    case 1212:
    case 1214:
    case 1222:
    case 1262:
    case 2003:
    case 2102:
    case 2108:
    case 2110:
    case 9998:
    case 9999:
    case 30001:
    case 30030:
    case 50012:
      return TagKind::byte;
    case 30006:
    case 30009:
    case 30032:
    case 30051:
    case 30052:
      return TagKind::word;
    case 30000:
      return TagKind::dateTime;
    case 1178:
      return TagKind::unixTime;
    case 1059:
    case 1174:
    case 1260:
      return TagKind::structure;
    default:
      return TagKind::unknown;
  }
}

namespace {

// Returns null JSON when the bytes do not fit the kind: VLN needs 1..8 bytes and FVLN 2..9. The
// caller then leaves out the "value" key instead of showing a wrong number.
nlohmann::json tlvValue(std::uint16_t tag, std::string_view value) {
  switch (tagKind(tag)) {
    case TagKind::string:
      return oemToUtf8(value);
    case TagKind::vln:
      if (value.empty() || value.size() > 8) return nullptr;
      return driver::decodeVLN(value);
    case TagKind::fvln:
      if (value.size() < 2 || value.size() > 9) return nullptr;
      return static_cast<double>(driver::decodeFVLN(value));
    case TagKind::byte:
    case TagKind::word:
    case TagKind::unixTime:
      // Little-endian and capped at four bytes, so a six-byte value of one of these kinds shows
      // only its first four bytes.
      return driver::readLE(value, 0, static_cast<int>(value.size() > 4 ? 4 : value.size()));
    case TagKind::dateTime: {
      char text[32];
      // Five bytes are year after 2000, month, day, hour and minute, so 0x18,0x03,0x05,0x0E,0x1E
      // gives "2024-03-05 14:30". Any further bytes are ignored, and fewer than five give null.
      if (value.size() < 5) return nlohmann::json();
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d",
                    2000 + static_cast<unsigned char>(value[0]),
                    static_cast<unsigned char>(value[1]), static_cast<unsigned char>(value[2]),
                    static_cast<unsigned char>(value[3]), static_cast<unsigned char>(value[4]));
      return text;
    }
    case TagKind::structure:
      return tlvsToJson(value);
    case TagKind::unknown:
      break;
  }
  return nlohmann::json();
}

}  // namespace

// Both directions go through CP1251, using the fromOem/toOem pair on the OEM side.
std::string oemToUtf8(std::string_view oem) { return cp1251ToUtf8(fromOem(oem)); }

std::string utf8ToOem(std::string_view utf8) { return toOem(utf8ToCp1251(utf8)); }

nlohmann::json tlvsToJson(std::string_view data) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : driver::parseTLVs(data)) {
    nlohmann::json entry{{"tag", t.tag}, {"len", t.length}};
    nlohmann::json value = tlvValue(t.tag, t.value);
    // Structure tags put their nested array under "tlv" and carry no hex. Every other tag gets hex
    // even when its value failed to decode, so the raw bytes stay visible.
    if (!value.is_null()) entry[tagKind(t.tag) == TagKind::structure ? "tlv" : "value"] = value;
    if (tagKind(t.tag) != TagKind::structure) entry["hex"] = driver::hexDump(t.value);
    out.push_back(std::move(entry));
  }
  return out;
}

std::string tlvText(const TTLVArray& tlvs, std::uint16_t tag) { return driver::findTLV(tlvs, tag); }

// True for a present tag even when its value is empty, while tlvNumber gives 0 for that case.
bool hasTag(const TTLVArray& tlvs, std::uint16_t tag) {
  for (const auto& t : tlvs)
    if (t.tag == tag) return true;
  return false;
}

// Only the first matching tag counts. An empty value gives 0, not the fallback. VLN tags of up to
// 8 bytes are decoded as VLN; everything else is read little-endian from at most its first eight
// bytes.
std::uint64_t tlvNumber(const TTLVArray& tlvs, std::uint16_t tag, std::uint64_t fallback) {
  for (const auto& t : tlvs) {
    if (t.tag != tag) continue;
    if (t.value.empty()) return 0;
    if (tagKind(tag) == TagKind::vln && t.value.size() <= 8) return driver::decodeVLN(t.value);
    return driver::readLE(t.value, 0, static_cast<int>(t.value.size() > 8 ? 8 : t.value.size()));
  }
  return fallback;
}

}  // namespace zq::faemu
