/*
 * Builds the data part of each register command as byte strings, with no I/O. Most builders
 * collect tag, type and value triples in a TArrayFomer. They then serialise them either wrapped in
 * one parent TLV through getTLVs, or flat through concat. A few write fixed-width fields with
 * padRight and appendLE instead. Amounts pass through kopecks before encoding. Builders ending in
 * 12 are the FFD 1.2 forms, which differ in limits, field order, padding and optional fields.
 */
#include "driver/commands.h"

#include <cstdio>

#include "common/error.h"
#include "common/text.h"
#include "driver/messages.h"

namespace zq::driver {

namespace {

std::string byteString(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

void checkName(const std::string& name, std::size_t limit, const char* message) {
  // size() counts bytes, not characters, so the limit applies to the encoded length of the name.
  if (name.size() > limit) throw Error(ru(message));
}

// The seven TLVs every item starts with.
void addItemBasics(TArrayFomer& f, const TItemArgs& item) {
  f.add({kTlvString, 1030, item.name});
  f.add({kTlvVln, 1079, kopecks(item.price)});
  f.add({kTlvFvln, 1023, item.quantity});
  f.add({kTlvByte, 1199, item.vatRate});
  f.add({kTlvByte, 1214, item.method});
  f.add({kTlvByte, 1212, item.subject});
  f.add({kTlvByte, 1222, item.agentFlags});
}

// The TLVs of the triples without an enclosing header.
std::string concat(const TArrayFomer& f) { return getTLVs(0, f.items).substr(4); }

void addPayments(TArrayFomer& f, Extended cash, Extended electronic, Extended prepayment,
                 Extended postpayment, Extended counterProvision) {
  // Every payment type is written even when zero, always in the order cash, electronic,
  // prepayment, postpayment, counter provision.
  f.add({kTlvVln, 1031, kopecks(cash)});
  f.add({kTlvVln, 1081, kopecks(electronic)});
  f.add({kTlvVln, 1215, kopecks(prepayment)});
  f.add({kTlvVln, 1216, kopecks(postpayment)});
  f.add({kTlvVln, 1217, kopecks(counterProvision)});
}

}  // namespace

std::string openCheckData() { return "\x45\xA0"; }

std::string shiftFlagData(bool flag) { return byteString(flag ? 0x00 : 0x01); }

std::string itemData(const TItemArgs& item) {
  checkName(item.name, 65, msg::kName65);
  TArrayFomer f;
  addItemBasics(f, item);
  // Supplier data is sent only for an agent item, and the supplier INN is left out when empty.
  if (item.agentFlags != 0) {
    f.add({kTlvString, 1225, item.supplierName});
    f.add({kTlvString, 1171, item.supplierPhone});
    if (!item.supplierInn.empty()) f.add({kTlvString, 1226, item.supplierInn});
  }
  if (!item.code.empty()) {
    // The product code is turned into an integer by TVariant and printed as the literal prefix
    // plus twelve upper-case hex digits. An integer value of 255 therefore gives the prefix
    // followed by 0000000000FF.
    const std::int64_t code = TVariant(item.code).toInt64();
    char hex[32];
    std::snprintf(hex, sizeof hex, "490E%012llX", static_cast<unsigned long long>(code));
    f.add({kTlvString, 1162, std::string(hex)});
    f.add({kTlvString, 1191, "crpt=mrk&mod=vend"});
  }
  // Unlike itemData12, the whole item goes inside one parent TLV 1059.
  return getTLVs(1059, f.items);
}

std::string markingCode14(std::string code) {
  // Codes of 14 characters or more pass through unchanged; "12345" becomes "00000000012345".
  if (code.size() < 14) code.insert(0, 14 - code.size(), '0');
  return code;
}

std::uint8_t markedSubject(std::uint8_t subject) {
  if (subject == 1) return 33;
  if (subject == 2) return 31;
  return subject;
}

std::string itemData12(const TItemArgs& item) {
  checkName(item.name, 128, msg::kName128);
  TArrayFomer f;
  addItemBasics(f, item);
  if (item.agentFlags != 0) {
    f.add({kTlvString, 1225, item.supplierName});
    f.add({kTlvString, 1171, item.supplierPhone});
    // Here the supplier INN is always sent, padded to 12, even when empty, unlike in itemData.
    f.add({kTlvString, 1226, padRight(item.supplierInn, 12)});
  }
  // The item TLVs are sent flat, with no 1059 wrapper, and the marking groups below are appended
  // after them.
  std::string data = concat(f);
  if (!item.code.empty()) {
    TArrayFomer marks;
    marks.add({kTlvString, 2000, item.code});
    marks.add({kTlvByte, 2102, 0});
    marks.add({kTlvByte, 2110, 1});
    // Tags 2000, 2102 and 2110 are appended flat, while the 1262 to 1265 group is wrapped in a
    // parent TLV 1260.
    data += concat(marks);
    TArrayFomer industry;
    industry.add({kTlvByte, 1262, 30});
    industry.add({kTlvString, 1263, "16.06.2022"});
    industry.add({kTlvString, 1264, "174"});
    industry.add({kTlvString, 1265, "mode=vend"});
    data += getTLVs(1260, industry.items);
  }
  return data;
}

std::string resetAgentFlagData() { return getTLV(kTlvByte, 1057, 0); }

std::string checkTotalsData(const TCheckTotals& t) {
  TArrayFomer f;
  f.add({kTlvByte, 1055, t.taxation});
  addPayments(f, t.cash, t.electronic, t.prepayment, t.postpayment, t.counterProvision);
  // If either cashier field is set, both are sent, with the INN padded to 12; the buyer contact
  // follows only when given.
  if (!t.cashier.empty() || !t.cashierInn.empty()) {
    f.add({kTlvString, 1021, t.cashier});
    f.add({kTlvString, 1203, padRight(t.cashierInn, 12)});
  }
  if (!t.buyerContact.empty()) f.add({kTlvString, 1008, t.buyerContact});
  return concat(f);
}

std::string checkTotalsData12(const TCheckTotals& t) {
  TArrayFomer f;
  f.add({kTlvByte, 1055, t.taxation});
  // Same as checkTotalsData, but without the cashier and buyer contact TLVs.
  addPayments(f, t.cash, t.electronic, t.prepayment, t.postpayment, t.counterProvision);
  return concat(f);
}

std::string placeData(const std::string& address, const std::string& place,
                      const std::string& deviceNumber) {
  TArrayFomer f;
  // All three TLVs are written even when a string is empty.
  f.add({kTlvString, 1009, address});
  f.add({kTlvString, 1187, place});
  f.add({kTlvString, 1036, deviceNumber});
  return concat(f);
}

std::string correctionBasisData(const std::string& deviceNumber, const std::string& address,
                                const std::string& place, TDateTime basisDate,
                                const std::string& basisNumber) {
  std::string data = placeData(address, place, deviceNumber);
  // A basis date of 0 or less counts as absent and the TLV is dropped; otherwise the date is
  // rounded by roundToInt64.
  if (basisDate > 0) data += getTLV(kTlvUnixTime, 1178, roundToInt64(basisDate));
  if (!basisNumber.empty()) data += getTLV(kTlvString, 1179, basisNumber);
  return data;
}

std::string closeCheckData(std::uint8_t closeType, Extended receiptTotal, const std::string& text) {
  std::string data = byteString(closeType);
  // The total takes exactly five little-endian bytes, so a kopeck value of 1234 becomes D2 04 00
  // 00 00; the caller's text follows unchanged.
  appendLE(data, static_cast<std::uint64_t>(kopecks(receiptTotal)), 5);
  return data + text;
}

Extended correctionSum(Extended cash, Extended electronic, Extended prepayment,
                       Extended postpayment, Extended counterProvision) {
  // A plain sum of the five payment amounts, with no rounding.
  return cash + electronic + prepayment + postpayment + counterProvision;
}

std::string correctionData(const TCorrectionData& d) {
  TArrayFomer f;
  // Unlike checkTotalsData, here the cashier pair is always written.
  f.add({kTlvString, 1021, d.cashier});
  f.add({kTlvString, 1203, padRight(d.cashierInn, 12)});
  f.add({kTlvByte, 1173, d.correctionType});
  f.add({kTlvByte, 1055, d.taxation});
  addPayments(f, d.cash, d.electronic, d.prepayment, d.postpayment, d.counterProvision);
  // VAT sums are written even when zero, one TLV per rate field.
  f.add({kTlvVln, 1102, kopecks(d.vat20)});
  f.add({kTlvVln, 1103, kopecks(d.vat10)});
  f.add({kTlvVln, 1104, kopecks(d.vat0)});
  f.add({kTlvVln, 1105, kopecks(d.noVat)});
  f.add({kTlvVln, 1106, kopecks(d.vat120)});
  f.add({kTlvVln, 1107, kopecks(d.vat110)});
  TArrayFomer basis;
  basis.add({kTlvString, 1177, d.description});
  // A whole day: the register takes the basis as a date, stored as midnight.
  basis.add({kTlvUnixTime, 1178, roundToInt64(d.basisDate)});
  basis.add({kTlvString, 1179, d.basisNumber});
  // The basis group goes inside a parent TLV 1174, after the flat correction fields.
  return concat(f) + getTLVs(1174, basis.items);
}

std::string closeCorrectionData(std::uint8_t closeType, Extended correctionTotal) {
  // This form encodes the total with encodeVLN, whose length follows the value, while
  // closeCorrectionData12 always uses five fixed bytes.
  return byteString(closeType) + encodeVLN(kopecks(correctionTotal));
}

std::string closeCorrectionData12(std::uint8_t closeType, Extended correctionTotal) {
  std::string data = byteString(closeType);
  appendLE(data, static_cast<std::uint64_t>(kopecks(correctionTotal)), 5);
  return data;
}

std::string registrationData(const TRegistrationArgs& r) {
  TArrayFomer f;
  f.add({kTlvString, 1048, r.user});
  f.add({kTlvString, 1021, r.cashier});
  f.add({kTlvString, 1017, padRight(r.ofdInn, 12)});
  f.add({kTlvString, 1046, r.ofdName});
  f.add({kTlvString, 1117, r.email});
  f.add({kTlvByte, 1057, r.agentFlags});
  f.add({kTlvByte, 9999, r.tag9999});
  // Address, place and device number are sent only when non-empty. registrationData12 always sends
  // them and puts the agent flags under 9998 instead of 1057.
  if (!r.address.empty()) f.add({kTlvString, 1009, r.address});
  if (!r.place.empty()) f.add({kTlvString, 1187, r.place});
  if (!r.deviceNumber.empty()) f.add({kTlvString, 1036, r.deviceNumber});
  return concat(f);
}

std::string registrationData12(const TRegistrationArgs& r) {
  TArrayFomer f;
  f.add({kTlvString, 1048, r.user});
  f.add({kTlvString, 1009, r.address});
  f.add({kTlvString, 1187, r.place});
  f.add({kTlvString, 1021, r.cashier});
  f.add({kTlvString, 1017, padRight(r.ofdInn, 12)});
  f.add({kTlvString, 1046, r.ofdName});
  f.add({kTlvString, 1117, r.email});
  f.add({kTlvString, 1036, r.deviceNumber});
  f.add({kTlvByte, 9998, r.agentFlags});
  f.add({kTlvByte, 9999, r.tag9999});
  return concat(f);
}

std::string completeRegistrationData(const std::string& inn, const std::string& rnm,
                                     std::uint8_t settings, std::int64_t reason) {
  // 12 + 20 + 1 = 33 fixed bytes: the padded INN, the padded RNM and the settings byte.
  std::string data = padRight(inn, 12) + padRight(rnm, 20) + byteString(settings);
  // A reason of 0 is not sent at all; a non-zero reason is written as a single byte.
  if (reason != 0) appendLE(data, static_cast<std::uint64_t>(reason), 1);
  return data;
}

std::string completeRegistrationData12(const std::string& inn, const std::string& rnm,
                                       std::uint8_t settings, std::int64_t reason,
                                       bool withReason) {
  std::string data = padRight(inn, 12) + padRight(rnm, 20) + byteString(settings);
  // Here withReason alone decides, so a reason of 0 is still sent as four bytes when asked for.
  if (withReason) appendLE(data, static_cast<std::uint64_t>(reason), 4);
  return data;
}

std::string cashierData(const std::string& cashier, const std::string& cashierInn) {
  // The cashier INN is padded to 12 by padRight, as in the other builders.
  return getTLV(kTlvString, 1021, cashier) + getTLV(kTlvString, 1203, padRight(cashierInn, 12));
}

std::string documentNumberData(std::uint32_t number) {
  std::string data;
  // Four little-endian bytes, so document 1 is sent as 01 00 00 00.
  appendLE(data, number, 4);
  return data;
}

std::string tcpIpParamsData(const TTcpIpParams& p) {
  TArrayFomer f;
  // The flag becomes a one-byte 1 or 0, which parseTcpIpParams reads back.
  f.add({kTlvByte, 30001, p.tag30001 ? 1 : 0});
  f.add({kTlvString, 30002, p.tag30002});
  f.add({kTlvString, 30003, p.tag30003});
  f.add({kTlvString, 30004, p.tag30004});
  return concat(f);
}

std::string ofdSettingsData(const TOfdSettings& s) {
  TArrayFomer f;
  f.add({kTlvString, 30040, s.tag30040});
  f.add({kTlvString, 30005, s.tag30005});
  f.add({kTlvWord, 30006, s.tag30006});
  f.add({kTlvWord, 30009, s.tag30009});
  return concat(f);
}

std::string deviceOptionData(const TDeviceOption& o) {
  return getTLV(kTlvByte, 30030, o.tag30030) + getTLV(kTlvWord, 30032, o.tag30032);
}

std::string oismSettingsData(const TOismSettings& s) {
  TArrayFomer f;
  f.add({kTlvString, 30050, s.tag30050});
  f.add({kTlvWord, 30051, s.tag30051});
  f.add({kTlvWord, 30052, s.tag30052});
  return concat(f);
}

std::string dateTimeData(TDateTime value) { return getTLV(kTlvDateTime, 30000, value); }

std::string markingCodeData(const std::string& code) { return std::string(2, '\0') + code; }

std::string oismRequestData() {
  TArrayFomer f;
  f.add({kTlvByte, 2003, 1});
  f.add({kTlvByte, 2102, 0});
  f.add({kTlvByte, 2108, 0});
  f.add({kTlvByte, 50012, 1});
  return concat(f);
}

std::string markingCheckMessage(std::string_view answer) {
  // Byte 0 holds the check result and byte 1 the reason.
  const auto result = static_cast<std::uint8_t>(readLE(answer, 0, 1));
  const auto reason = static_cast<std::uint8_t>(readLE(answer, 1, 1));
  // Result 3, or result 0 with reason 1, counts as passing and yields an empty message.
  if (result == 3 || (result == 0 && reason == 1)) return {};
  std::string text;
  if (result == 0)
    text = ru("КМ не был проверен в ФН");
  else if (result == 1)
    text = ru("КМ проверен в ФН и результат проверки отрицательный");
  else
    text = ru("Результат проверки : ") + std::to_string(result);
  // Reasons 1 to 4 add a parenthesised explanation and any other reason adds nothing. Reason 1
  // reaches this switch only with a non-zero result.
  switch (reason) {
    case 1:
      text += ru(" (КМ данного типа не подлежит проверки в ФН)");
      break;
    case 2:
      text += ru(" (ФН не содержит ключ проверки кода проверки этого КМ)");
      break;
    case 3:
      text +=
          ru(" (Проверка невозможна, так как отсутствуют идентификаторы применения GS1 91 и / или "
             "92 или их формат неверный)");
      break;
    case 4:
      text += ru(" (Проверка КМ в ФН невозможна)");
      break;
    default:
      break;
  }
  return text;
}

}  // namespace zq::driver
