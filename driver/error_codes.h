#pragma once
// The register's error codes that someone decides on: the driver and the
// worker choose their recovery by them, the emulator refuses with them. Their
// texts are in error_texts.h.

#include <cstdint>

namespace zq::driver::err {

inline constexpr std::uint8_t kBadState = 2;  // the command needs another drive state
inline constexpr std::uint8_t kNoArchiveData = 8;
inline constexpr std::uint8_t kFfdModeRefused = 10;
inline constexpr std::uint8_t kTlvTooLong = 16;
inline constexpr std::uint8_t kShiftOver24h = 22;
inline constexpr std::uint8_t kBadAttribute = 24;
inline constexpr std::uint8_t kBadStructure = 37;  // wrong command structure or checksum
inline constexpr std::uint8_t kUnknownCommand = 38;
inline constexpr std::uint8_t kBadLength = 39;
inline constexpr std::uint8_t kBadParameters = 40;
inline constexpr std::uint8_t kNoFn = 48;  // no link with the fiscal drive
inline constexpr std::uint8_t kMissingData = 50;
inline constexpr std::uint8_t kBadRnm = 51;
inline constexpr std::uint8_t kAlreadySent = 52;
inline constexpr std::uint8_t kBadSettlementSign = 54;
inline constexpr std::uint8_t kBadVat = 55;
inline constexpr std::uint8_t kPaymentsNotTotal = 57;
inline constexpr std::uint8_t kNonCashOverTotal = 58;
inline constexpr std::uint8_t kTooManyItems = 61;
inline constexpr std::uint8_t kCorrectionVatMismatch = 69;
inline constexpr std::uint8_t kCorrectionTotalMismatch = 70;
inline constexpr std::uint8_t kCorrectionNoVat = 71;
inline constexpr std::uint8_t kBadTime = 81;
inline constexpr std::uint8_t kMissingAgentData = 83;
inline constexpr std::uint8_t kTotalNotItems = 84;
inline constexpr std::uint8_t kBadCorrectionSign = 85;
inline constexpr std::uint8_t kBadTaxation = 87;
inline constexpr std::uint8_t kItemAfterPayment = 90;
inline constexpr std::uint8_t kNoOpenReceipt = 91;
inline constexpr std::uint8_t kDeviceRegistered = 95;
inline constexpr std::uint8_t kUncheckedCode = 174;
inline constexpr std::uint8_t kNoMarkingCode = 193;
inline constexpr std::uint8_t kMarkedQuantity = 195;
inline constexpr std::uint8_t kOismHost = 204;  // the OISM host cannot be reached
inline constexpr std::uint8_t kDuplicateCode = 223;
inline constexpr std::uint8_t kNotActivated = 244;  // the fiscal drive is not activated yet
inline constexpr std::uint8_t kFnClosed = 245;

}  // namespace zq::driver::err
