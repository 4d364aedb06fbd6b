#pragma once
// Driver of the Terminal-FA fiscal register (FFD 1.05) on a COM port or a TCP
// address. Every operation is one command frame and one answer frame; the
// driver keeps no queue and never retries, its owner decides after a failure.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "common/datetime.h"
#include "common/error.h"
#include "driver/commands.h"
#include "driver/records.h"
#include "driver/timing.h"
#include "driver/tlv.h"

namespace zq::driver {

// The register refused a command; the message is the error text, the code is
// also in lastError().
class TDeviceError : public Error {
 public:
  TDeviceError(const std::string& text, std::uint8_t code) : Error(text), code_(code) {}
  std::uint8_t code() const { return code_; }

 private:
  std::uint8_t code_;
};

class RegisterLink;

class TTerminalFA {
 public:
  // comPort > 0 opens "COMn" at 115200 8N1; otherwise host and tcpPort name
  // the register on the network (connected per command).
  TTerminalFA(int comPort, unsigned tcpPort, const std::string& host, DriverTiming timing = {});
  virtual ~TTerminalFA();
  TTerminalFA(const TTerminalFA&) = delete;
  TTerminalFA& operator=(const TTerminalFA&) = delete;

  // --- link
  void sendCommand(std::uint8_t code, std::string_view data);
  std::string readAnswer(int timeoutSeconds);
  std::string readAnswerMs(int timeoutMs);
  std::string readBytes(int count, int timeoutMs);
  void writeRaw(const std::string& bytes);
  void resetLink();
  std::int64_t secondsSinceLastAnswer() const;
  int lastError() const { return lastError_; }
  const std::string& lastCommandText() const { return lastCommandText_; }
  TDateTime lastAnswerTime() const { return lastAnswerTime_; }
  TDateTime shiftOpenTime() const { return shiftOpenTime_; }
  void setAnswerTimeouts(const TAnswerTimeouts& t) { timing_.answers = t; }
  const TAnswerTimeouts& answerTimeouts() const { return timing_.answers; }

  virtual std::string errorText(std::uint8_t code) const;

  // --- queries and settings
  std::string getSerialNumber();
  std::string getText03();
  std::string getText04();
  std::string getText0B();
  std::string getFnText06();
  TFnDateInfo getFnDateInfo();
  TFnStatus getFnStatus();
  TCurRegParams getRegParams();
  TOfdExchangeStatus getOfdExchangeStatus();
  void getDocument(std::uint32_t number, TCheckResult& result);
  TTcpIpParams getTcpIpParams();
  TOfdSettings getOfdSettings();
  TDeviceOption getDeviceOption();
  void setTcpIpParams(const TTcpIpParams& p);
  void setOfdSettings(const TOfdSettings& s);
  void setDeviceOption(const TDeviceOption& o);
  void setDateTime(TDateTime value);
  void runServiceCommand();

  // --- shifts and receipts
  void cancelCurrentDocument();
  void startShiftOpening(bool flag);
  TDocResult openShift();
  void startShiftClosing(bool flag);
  TDocResult closeShift();
  virtual void openCheck();
  virtual void addItem(const std::string& name, std::uint8_t vatRate, Extended price,
                       Extended quantity, std::uint8_t method, std::uint8_t subject,
                       std::uint8_t agentFlags, const std::string& supplierName,
                       const std::string& supplierPhone, const std::string& supplierInn,
                       const std::string& code);
  void resetAgentFlag();
  virtual void sendCheckTotals(std::uint8_t taxation, const std::string& cashier, Extended cash,
                               Extended electronic, Extended prepayment, Extended postpayment,
                               Extended counterProvision, const std::string& cashierInn,
                               const std::string& buyerContact);
  virtual void setSettlementPlace(const std::string& address, const std::string& place,
                                  const std::string& deviceNumber);
  TCheckResult closeCheck(std::uint8_t closeType, const std::string& text);
  Extended getReceiptTotal() const { return receiptTotal_; }

  // --- correction, registration, cashier document
  void openCorrectionCheck();
  virtual void sendCorrectionData(const TCorrectionData& data);
  void setCorrectionPlace(const std::string& deviceNumber, const std::string& address,
                          const std::string& place);
  virtual TDocResult closeCorrectionCheck(std::uint8_t closeType);
  Extended getCorrectionTotal() const { return correctionTotal_; }
  virtual void beginRegistration(std::uint8_t reportType);
  virtual void sendRegistrationData(const std::string& user, const std::string& address,
                                    const std::string& place, const std::string& cashier,
                                    const std::string& ofdInn, const std::string& ofdName,
                                    const std::string& email, const std::string& deviceNumber,
                                    std::uint8_t agentFlags, std::uint8_t tag9999);
  virtual TRegResult completeRegistration(const std::string& inn, const std::string& rnm,
                                          std::uint8_t settings, std::int64_t reason);
  TRegResult makeCashierDocument(const std::string& cashier, const std::string& cashierInn);

 protected:
  // sendCommand and readAnswerMs.
  std::string transact(std::uint8_t code, std::string_view data, int timeoutMs);
  std::string transact(std::uint8_t code, std::string_view data = {}) {
    return transact(code, data, timing_.answers.normalMs);
  }
  bool onSerialLine() const;

  Extended receiptTotal_ = 0;
  Extended correctionTotal_ = 0;
  DriverTiming timing_;

 private:
  // The answer with the absent-drive codes turned into "no data".
  bool tolerant(std::uint8_t code, std::string& answer,
                std::initializer_list<std::uint8_t> tolerated);

  // After timing_: the link keeps a reference to it.
  std::unique_ptr<RegisterLink> link_;
  int lastError_ = 0;
  TDateTime lastAnswerTime_ = 0;
  TDateTime shiftOpenTime_ = 0;
  std::string lastCommandText_;
};

}  // namespace zq::driver
