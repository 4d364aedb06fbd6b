/*
 * Declares a TTerminalFA subclass that takes over the item, totals, settlement place, correction
 * closing and registration steps through overrides, so callers holding the base type reach them
 * unchanged. It also adds calls of its own for marking codes and OISM settings. It reuses the base
 * constructors as they are. The only state it adds is registrationType_, which starts at zero and
 * is exposed read-only.
 */
#pragma once
// Driver of Terminal-FA registers whose fiscal drive works in FFD 1.2: its own
// item, totals, place, correction closing and registration commands, marking
// code checks, and the FFD 1.2 error texts.

#include "driver/terminal_fa.h"

namespace zq::driver {

class TTerminalFA_1_2 : public TTerminalFA {
 public:
  using TTerminalFA::TTerminalFA;

  // Overrides the base table of texts for a register error code; callers holding a TTerminalFA get
  // this text through the virtual call.
  std::string errorText(std::uint8_t code) const override;
  void addItem(const std::string& name, std::uint8_t vatRate, Extended price, Extended quantity,
               std::uint8_t method, std::uint8_t subject, std::uint8_t agentFlags,
               const std::string& supplierName, const std::string& supplierPhone,
               const std::string& supplierInn, const std::string& code) override;
  void sendCheckTotals(std::uint8_t taxation, const std::string& cashier, Extended cash,
                       Extended electronic, Extended prepayment, Extended postpayment,
                       Extended counterProvision, const std::string& cashierInn,
                       const std::string& buyerContact) override;
  void setSettlementPlace(const std::string& address, const std::string& place,
                          const std::string& deviceNumber) override;
  TDocResult closeCorrectionCheck(std::uint8_t closeType) override;
  void beginRegistration(std::uint8_t reportType) override;
  void sendRegistrationData(const std::string& user, const std::string& address,
                            const std::string& place, const std::string& cashier,
                            const std::string& ofdInn, const std::string& ofdName,
                            const std::string& email, const std::string& deviceNumber,
                            std::uint8_t agentFlags, std::uint8_t tag9999) override;
  TRegResult completeRegistration(const std::string& inn, const std::string& rnm,
                                  std::uint8_t settings, std::int64_t reason) override;

  // These members are not virtual, so they are reached only through a TTerminalFA_1_2 itself,
  // never through a base pointer or reference.
  std::uint8_t probeFfd12();
  TOismSettings getOismSettings();
  void setOismSettings(const TOismSettings& s);
  void startMarkingCheck();
  void checkMarkingCode(const std::string& code);
  void requestOismStatus();
  void readMarkingResult();
  void setCorrectionBasis(const std::string& deviceNumber, const std::string& address,
                          const std::string& place, TDateTime basisDate,
                          const std::string& basisNumber);
  // Returns the stored field without sending anything to the register.
  std::uint8_t registrationType() const { return registrationType_; }

 private:
  // Holds zero until a member function of this class stores another value; code outside the class
  // can only read it.
  std::uint8_t registrationType_ = 0;
};

}  // namespace zq::driver
