/*
 * Declares the one-byte command codes, the argument records and the pure builders that turn those
 * arguments into command data. Each builder depends only on its arguments, so the same input
 * always yields the same bytes. Names ending in 12 are the FFD 1.2 counterparts, with different
 * limits, padding and optional fields.
 */
#pragma once
// Command codes and the data of every command, pure, so that the bytes can be
// checked without a register and the emulator can read what the driver sends.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "driver/records.h"
#include "driver/tlv.h"

namespace zq::driver {

namespace cmd {
// Each value is the head byte of a command frame; names ending in 12 belong to the FFD 1.2 command
// set.
inline constexpr std::uint8_t kSerialNumber = 0x02;
inline constexpr std::uint8_t kText03 = 0x03;
inline constexpr std::uint8_t kText04 = 0x04;
inline constexpr std::uint8_t kFnText06 = 0x06;
inline constexpr std::uint8_t kFnDateInfo = 0x07;
inline constexpr std::uint8_t kFnStatus = 0x08;
inline constexpr std::uint8_t kRegParams = 0x0A;
inline constexpr std::uint8_t kText0B = 0x0B;
inline constexpr std::uint8_t kProbeFfd12 = 0x0F;
inline constexpr std::uint8_t kCancelDocument = 0x10;
inline constexpr std::uint8_t kBeginRegistration = 0x12;
inline constexpr std::uint8_t kCompleteRegistration = 0x13;
inline constexpr std::uint8_t kBeginCashierDocument = 0x14;
inline constexpr std::uint8_t kCompleteCashierDocument = 0x15;
inline constexpr std::uint8_t kRegistrationData = 0x16;
inline constexpr std::uint8_t kCashierData = 0x17;
inline constexpr std::uint8_t kSettlementPlace = 0x1F;
inline constexpr std::uint8_t kStartShiftOpening = 0x21;
inline constexpr std::uint8_t kOpenShift = 0x22;
inline constexpr std::uint8_t kOpenCheck = 0x23;
inline constexpr std::uint8_t kCloseCheck = 0x24;
inline constexpr std::uint8_t kOpenCorrectionCheck = 0x25;
inline constexpr std::uint8_t kCloseCorrectionCheck = 0x26;
inline constexpr std::uint8_t kStartShiftClosing = 0x29;
inline constexpr std::uint8_t kCloseShift = 0x2A;
inline constexpr std::uint8_t kAddItem = 0x2B;
inline constexpr std::uint8_t kResetAgentFlag = 0x2C;
inline constexpr std::uint8_t kCheckTotals = 0x2D;
inline constexpr std::uint8_t kCorrectionData = 0x2E;
inline constexpr std::uint8_t kDocument = 0x30;
inline constexpr std::uint8_t kCorrectionPlace = 0x3F;
inline constexpr std::uint8_t kServiceCommand = 0x40;
inline constexpr std::uint8_t kOfdExchangeStatus = 0x50;
inline constexpr std::uint8_t kSetDateTime = 0x72;
inline constexpr std::uint8_t kSetTcpIpParams = 0x74;
inline constexpr std::uint8_t kGetTcpIpParams = 0x75;
inline constexpr std::uint8_t kSetOfdSettings = 0x76;
inline constexpr std::uint8_t kGetOfdSettings = 0x77;
inline constexpr std::uint8_t kSetDeviceOption = 0x80;
inline constexpr std::uint8_t kGetDeviceOption = 0x81;
inline constexpr std::uint8_t kSetOismSettings = 0x82;
inline constexpr std::uint8_t kGetOismSettings = 0x83;
inline constexpr std::uint8_t kCheckMarkingCode = 0x91;
inline constexpr std::uint8_t kOismStatus = 0x92;
inline constexpr std::uint8_t kMarkingResult = 0x94;
inline constexpr std::uint8_t kStartMarkingCheck = 0x95;
inline constexpr std::uint8_t kAddItem12 = 0x96;
inline constexpr std::uint8_t kAddMarkedItem12 = 0x97;
inline constexpr std::uint8_t kSettlementPlace12 = 0x98;
inline constexpr std::uint8_t kBeginRegistration12 = 0xE1;
inline constexpr std::uint8_t kRegistrationData12 = 0xE2;
inline constexpr std::uint8_t kCompleteRegistration12 = 0xE3;
}  // namespace cmd

// Arguments of addItem, in the order the driver takes them.
struct TItemArgs {
  // Limited to 65 bytes by itemData and to 128 by itemData12, which throw beyond that.
  std::string name;
  std::uint8_t vatRate = 0;
  // Price is sent as kopecks, while quantity goes into its TLV as given.
  Extended price = 0;
  Extended quantity = 0;
  std::uint8_t method = 0;
  std::uint8_t subject = 0;
  // A non-zero value makes both item builders add the supplier name, phone and INN.
  std::uint8_t agentFlags = 0;
  std::string supplierName;
  std::string supplierPhone;
  // itemData leaves it out when empty; itemData12 always sends it, padded to 12.
  std::string supplierInn;
  std::string code;  // product code (FFD 1.05) or marking code (FFD 1.2)
};

struct TCheckTotals {
  // Sent as TLV 1055 by both totals builders.
  std::uint8_t taxation = 0;
  // checkTotalsData sends the cashier and INN together when either is set; checkTotalsData12
  // ignores both.
  std::string cashier;
  Extended cash = 0;
  Extended electronic = 0;
  Extended prepayment = 0;
  Extended postpayment = 0;
  Extended counterProvision = 0;
  std::string cashierInn;
  // Sent by checkTotalsData only when non-empty.
  std::string buyerContact;
};

struct TRegistrationArgs {
  std::string user;
  // Address, place and device number are optional for registrationData but always sent by
  // registrationData12.
  std::string address;
  std::string place;
  std::string cashier;
  std::string ofdInn;
  std::string ofdName;
  std::string email;
  std::string deviceNumber;
  // Written under tag 1057 by registrationData and under tag 9998 by registrationData12.
  std::uint8_t agentFlags = 0;
  std::uint8_t tag9999 = 0;
};

// 0x23 and 0x25.
std::string openCheckData();
// 0x21 and 0x29: 0x01 for false, 0x00 for true.
std::string shiftFlagData(bool flag);

// 0x2B: one TLV 1059. Raises the 65-character message for a longer name.
std::string itemData(const TItemArgs& item);
// 0x96/0x97 data; item.code must already be padded (markingCode14).
std::string itemData12(const TItemArgs& item);
// Zeros in front up to 14 characters.
std::string markingCode14(std::string code);
// Subject of a marked item: 1 -> 33, 2 -> 31.
std::uint8_t markedSubject(std::uint8_t subject);

// A single byte TLV 1057 holding 0.
std::string resetAgentFlagData();
// Flat TLVs with the payments in fixed order, plus optional cashier and buyer data.
std::string checkTotalsData(const TCheckTotals& t);
std::string checkTotalsData12(const TCheckTotals& t);
// 1009, 1187, 1036 as given (the caller decides on defaulting the place).
std::string placeData(const std::string& address, const std::string& place,
                      const std::string& deviceNumber);
// The place TLVs, then the basis date and number when present.
std::string correctionBasisData(const std::string& deviceNumber, const std::string& address,
                                const std::string& place, TDateTime basisDate,
                                const std::string& basisNumber);
// The close type, the total in five bytes, then the text unchanged.
std::string closeCheckData(std::uint8_t closeType, Extended receiptTotal, const std::string& text);

Extended correctionSum(Extended cash, Extended electronic, Extended prepayment,
                       Extended postpayment, Extended counterProvision);
// Cashier, type, taxation, payments and VAT sums as flat TLVs, then the basis inside TLV 1174.
std::string correctionData(const TCorrectionData& d);
// The total is variable-length in the plain form and five fixed bytes in the 12 form.
std::string closeCorrectionData(std::uint8_t closeType, Extended correctionTotal);
std::string closeCorrectionData12(std::uint8_t closeType, Extended correctionTotal);

std::string registrationData(const TRegistrationArgs& r);
std::string registrationData12(const TRegistrationArgs& r);
// The INN is padded to 12 and the RNM to 20, then the settings byte and an optional reason follow.
// The plain form adds one reason byte when the reason is non-zero; the 12 form adds four bytes
// when withReason is set.
std::string completeRegistrationData(const std::string& inn, const std::string& rnm,
                                     std::uint8_t settings, std::int64_t reason);
std::string completeRegistrationData12(const std::string& inn, const std::string& rnm,
                                       std::uint8_t settings, std::int64_t reason, bool withReason);
std::string cashierData(const std::string& cashier, const std::string& cashierInn);

// The document number as four little-endian bytes.
std::string documentNumberData(std::uint32_t number);
// Settings records go out as flat TLVs, with the same tags the parse functions in records.cpp read
// back.
std::string tcpIpParamsData(const TTcpIpParams& p);
std::string ofdSettingsData(const TOfdSettings& s);
std::string deviceOptionData(const TDeviceOption& o);
std::string oismSettingsData(const TOismSettings& s);
std::string dateTimeData(TDateTime value);

// Two zero bytes followed by the raw code.
std::string markingCodeData(const std::string& code);
// A fixed request of four byte TLVs with constant values.
std::string oismRequestData();
// Message for an answer of 0x91; empty when the code passes.
std::string markingCheckMessage(std::string_view answer);

}  // namespace zq::driver
