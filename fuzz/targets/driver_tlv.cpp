// TLV rows, VLN and FVLN numbers. A row parsed and written again gives its
// bytes back (a last TLV cut short keeps what there is of it); a VLN read
// and written again gives its bytes without high zero bytes; an FVLN amount
// of the sizes money takes comes back to its digits. (Writing a fraction
// that binary cannot hold exactly is refused by design, so an FVLN read is
// not written back here.)

#include <cmath>

#include "driver/tlv.h"
#include "fuzz/support.h"

namespace zq::fuzz {

const Bounds kBounds{64, 1 << 16};

namespace {

void checkRow(std::string_view data) {
  const driver::TTLVArray tlvs = driver::parseTLVs(data);
  std::string again;
  for (std::size_t i = 0; i < tlvs.size(); ++i) {
    const driver::TTLV& t = tlvs[i];
    check(t.value.size() <= t.length, "a TLV holds more than its length");
    if (i + 1 < tlvs.size()) check(t.value.size() == t.length, "a TLV inside the row cut short");
    driver::appendLE(again, t.tag, 2);
    driver::appendLE(again, t.length, 2);
    again += t.value;
  }
  const std::size_t common = std::min(again.size(), data.size());
  check(again.compare(0, common, data.substr(0, common)) == 0, "a TLV row reads as other bytes");
  check(again.size() + 1 >= data.size(), "bytes of a TLV row left unread");
  check(tlvs.size() <= data.size() / 2, "more TLVs than the row has room for");
}

void checkVln(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > 8) return;
  const std::uint64_t v = driver::decodeVLN(bytes);
  if (v >> 63) return;  // no amount or count is that large
  std::string_view significant = bytes;
  while (significant.size() > 1 && significant.back() == 0) significant.remove_suffix(1);
  check(driver::encodeVLN(static_cast<std::int64_t>(v)) == significant,
        "a VLN read is written differently");
}

// Amounts as the driver writes them: a few decimals, digits a double holds.
void checkFvln(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() > 8) return;
  const int places = static_cast<std::uint8_t>(bytes[0]);
  const std::uint64_t digits = driver::decodeVLN(bytes.substr(1));
  if (places > 6 || digits >= (std::uint64_t{1} << 53)) return;
  const driver::Extended x = driver::decodeFVLN(bytes);
  check(driver::roundToInt64(x * std::pow(10.0L, places)) == static_cast<std::int64_t>(digits),
        "an FVLN amount does not come back to its digits");
  // As the emulator keeps it, with digits to spare for the double's rounding.
  if (digits >= (std::uint64_t{1} << 50)) return;
  const double kept = static_cast<double>(x);
  check(std::llround(kept * std::pow(10.0, places)) == static_cast<long long>(digits),
        "an FVLN amount kept as a double loses its digits");
}

}  // namespace

void fuzzOne(std::string_view data) {
  checkRow(data);
  checkVln(data);
  checkFvln(data);
}

}  // namespace zq::fuzz
