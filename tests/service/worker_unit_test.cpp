// The workers' pieces that need no register and no server: texts of the log
// lines, the batch failure marking, the check-number lock, started records,
// the listener's additions to the connection list, shortened periods.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/text.h"
#include "service/cash_register_thread.h"
#include "service/command_line.h"
#include "service/global_thread.h"
#include "service/listener_thread.h"
#include "tests/support/temp_dir.h"

using namespace zq;
using namespace zq::service;
using protocol::TRequest;
using protocol::TRequestBatch;
using protocol::Value;

// Money text always shows two decimals and number text drops trailing zeros, both with a comma:
// 120 gives "120,00" and "120", 0.1 gives "0,10" and "0,1", and 1234567.891 is rounded to two
// places as money but kept whole as a number.
TEST(WorkerTexts, RegionalNumbersAndDates) {
  struct Case {
    double value;
    const char* money;
    const char* number;
  };
  for (const Case c : {Case{225.3, "225,30", "225,3"},
                       Case{1234567.891,
                            "1\xC2\xA0"
                            "234\xC2\xA0"
                            "567,89",
                            "1234567,891"},
                       Case{120, "120,00", "120"}, Case{0.1, "0,10", "0,1"}}) {
    // Only the money text goes through cp1251ToUtf8 before it is compared with the UTF-8
    // expectation; the number text is compared as returned.
    EXPECT_EQ(cp1251ToUtf8(regionalMoneyText(c.value)), c.money) << c.value;
    EXPECT_EQ(regionalNumberText(c.value), c.number) << c.value;
  }
  // The half day added to the encoded date checks that the time of day is left out of the short
  // date text.
  EXPECT_EQ(regionalShortDateText(encodeDate(2026, 3, 5) + 0.5), "05.03.2026");
  EXPECT_EQ(unknownRequestText(16), "Unknown request 16.");
}

TEST(WorkerBatch, TheFirstFailureStopsAndMarksTheBatch) {
  struct Case {
    std::int16_t code;
    const char* text;
    std::int16_t expectedCode;
    const char* expectedText;
  };
  // Each case presets the batch's code and text: a zero code becomes 5 and an empty text takes the
  // exception's message, while a preset 7 or a preset "kept" survives the failure.
  for (const Case c : {Case{0, "", 5, "second fails"}, Case{7, "", 7, "second fails"},
                       Case{0, "kept", 5, "kept"}}) {
    TRequestBatch batch;
    batch.errorCode = c.code;
    batch.errorText = c.text;
    for (std::uint16_t t : {1, 2, 3}) batch.add(t);
    std::vector<int> ran;
    // executeBatchRequests returns the failing request's message; request 3 never runs because the
    // first failure stops the batch.
    const std::string failure = executeBatchRequests(batch, [&](TRequest& r) {
      ran.push_back(r.requestType());
      if (r.requestType() == 2) throw Error("second fails");
      r.addResult(Value(std::int32_t{1}));
    });
    EXPECT_EQ(failure, "second fails");
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    // errorRequestNo is 2 here, which is both the failing request's type and its place in the
    // batch.
    EXPECT_EQ(batch.errorRequestNo, 2);
    EXPECT_EQ(batch.errorCode, c.expectedCode);
    EXPECT_EQ(batch.errorText, c.expectedText);
    // The result the first request added before the failure stays in place.
    EXPECT_EQ(batch.requests[0]->resultCount(), 1u);
  }
}

TEST(CheckNumberLock, OneHolderPerNumberOthersWait) {
  test::TempDir dir;
  ServiceLog log(dir.file("orvex.log"));
  TCheckCreationHistory history(dir.file("History"), log);
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  // Two threads lock 100 and two lock 4294967396, which is 2^32 + 100. Each lock is held until its
  // lambda returns, and the 20 ms sleep leaves the others time to try, so most stays 1 only if
  // every holder shuts out the rest.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // 4294967396 and 100 share their low 32 bits: the same file, the same lock.
      auto lock = history.lockNumber(i % 2 ? 100 : 4294967396LL, {});
      most = std::max(most.load(), ++inside);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
      ++done;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(done.load(), 4);
  // Other numbers do not wait; a cancelled wait raises.
  auto a = history.lockNumber(1, {});
  auto b = history.lockNumber(2, {});
  EXPECT_THROW(history.lockNumber(1, [] { return true; }), CancelledError);
}

TEST(StartedRecord, CarriesTheDrivesLastDocumentAndStaysReadable) {
  test::TempDir dir;
  ServiceLog log(dir.file("orvex.log"));
  TCheckCreationHistory history(dir.file("History"), log);
  // The record lands in History/<number>.1 as key=value lines ended by CRLF; a negative check
  // number is accepted.
  history.StartCheck(-5, "0001", "9999", "0002", 41u);
  EXPECT_EQ(dir.read("History/-5.1"), "cashRegister=0001\r\nfn=9999\r\nrn=0002\r\nlastFd=41\r\n");
  const auto info = history.GetStartedCheck(-5);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cashRegister, "0001");
  EXPECT_EQ(info->lastFd, 41u);
  // Without the last argument, GetStartedCheck reads back an empty lastFd.
  history.StartCheck(6, "0001", "9999", "0002");  // as older versions wrote it
  EXPECT_FALSE(history.GetStartedCheck(6)->lastFd);
  auto numbers = history.StartedChecks();
  // The numbers are sorted so the comparison does not depend on the order StartedChecks returns
  // them in.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{-5, 6}));
  history.DropStartedCheck(-5);
  EXPECT_FALSE(history.HasStartedCheck(-5));
}

TEST(ListenerAdd, NewStringsOnlyAndNothingSavedOnAFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    bool fails;
    int elements;  // after the request
  };
  // Each parameter of request 4 is a type:connection:port string with an optional serial number: a
  // string matching an existing entry regardless of case adds nothing, a serial number makes it a
  // new entry, and port 0 fails the whole request.
  const std::vector<Case> cases = {
      {"present", {"terminal-fa:com:3"}, false, 1},
      {"present in other case", {"Terminal-FA:COM:3"}, false, 1},
      {"with a serial number", {"terminal-fa:com:3:0001"}, false, 2},
      {"two new", {"terminal-fa:tcp:10.0.0.5:7778", "terminal-fa:com:4"}, false, 3},
      {"second wrong", {"terminal-fa:com:5", "terminal-fa:com:0"}, true, 1},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const std::string original =
        "<?xml "
        "version=\"1.0\"?><root><cashRegister><type>terminal-fa</type><connection>com</connection>"
        "<comPort>3</comPort><host></host><port>0</port></cashRegister></root>";
    dir.write("cashRegister.xml", original);
    SupervisorOptions options;
    options.baseDir = dir.base();
    TGlobalThread supervisor(std::move(options));
    TListenerThread listener(supervisor);
    TRequest r(4);
    for (const auto& p : c.params) r.addParam(Value(p));
    if (c.fails) {
      try {
        listener.ExecuteRequest(r);
        ADD_FAILURE() << c.name;
      } catch (const Error& e) {
        EXPECT_EQ(cp1251ToUtf8(e.what()), "Не указан COM-порт.");
      }
      // The first string of the failing case is new, yet the file stays byte for byte as before,
      // so nothing is written when any parameter fails.
      EXPECT_EQ(dir.read("cashRegister.xml"), original) << c.name;
      continue;
    }
    listener.ExecuteRequest(r);
    const std::string text = dir.read("cashRegister.xml");
    // Entries are counted by occurrences of the opening tag in the saved text.
    std::size_t n = 0;
    for (auto p = text.find("<cashRegister>"); p != std::string::npos;
         p = text.find("<cashRegister>", p + 1))
      ++n;
    EXPECT_EQ(n, static_cast<std::size_t>(c.elements)) << c.name << "\n" << text;
    // When nothing was added, the file is not rewritten at all, not even reformatted.
    if (c.elements == 1) {
      EXPECT_EQ(text, original) << c.name;
    }
  }
}

TEST(ListenerRequests, LivenessAndUnknownTypes) {
  test::TempDir dir;
  SupervisorOptions options;
  options.baseDir = dir.base();
  TGlobalThread supervisor(std::move(options));
  TListenerThread listener(supervisor);
  // Request 2 answers with no results, and an unknown type such as 7 raises the same text that
  // unknownRequestText gives.
  TRequest live(2);
  listener.ExecuteRequest(live);
  EXPECT_EQ(live.resultCount(), 0u);
  TRequest seven(7);
  try {
    listener.ExecuteRequest(seven);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown request 7.");
  }
}

TEST(Periods, ByNameOnTheCommandLine) {
  // Each --period takes name=milliseconds; a dotted name such as answerTimeout.document reaches a
  // field inside answerTimeouts.
  const CommandLine cl = parseCommandLine(
      {"--period", "channelRenewal=1500", "--period", "answerTimeout.document=700"});
  ASSERT_TRUE(cl.error.empty()) << cl.error;
  ServiceTiming t;
  for (const auto& [name, ms] : cl.periods) EXPECT_TRUE(setPeriod(t, name, ms)) << name;
  EXPECT_EQ(t.channelRenewal.count(), 1500);
  EXPECT_EQ(t.answerTimeouts.documentMs, 700);
  EXPECT_EQ(t.serverSilence.count(), 100000);  // the rest keep production values
  EXPECT_EQ(t.shiftAgeLimit.count(), 86380000);
  // An unknown name is refused with false, and a period without =milliseconds makes
  // parseCommandLine report an error.
  EXPECT_FALSE(setPeriod(t, "noSuchPeriod", 1));
  EXPECT_FALSE(parseCommandLine({"--period", "channelRenewal"}).error.empty());
}
