// The manager's core pieces that stand on their own: catalogue, settings
// storage and window placement, the wait rule, the service messages and what
// the systemd backend reads from systemctl.

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/text.h"
#include "manager/catalogue.h"
#include "manager/service_controller.h"
#include "manager/service_messages.h"
#include "manager/settings_storage.h"
#include "manager/systemd_units.h"
#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

namespace zq::manager {
namespace {

using test::messageOf;

// ---------------------------------------------------------------- catalogue

TEST(Catalogue, NamesIgnoreCaseAndTheFirstOccurrenceCounts) {
  // Element names match in any case (NAME, Caption, INIFILE, Params), and of the two name elements
  // the first one is kept. The items of a comboBox parameter are taken from every child, whatever
  // its tag.
  const Catalogue c = Catalogue::loadText(R"(<?xml version="1.0" encoding="UTF-8"?>
<services>
  <orvex>
    <NAME>ZQCashServer</NAME><name>second</name>
    <Caption>Касса</Caption><INIFILE>config.ini</INIFILE>
    <Params>
      <p><Name>PORT</Name><caption>Порт</caption><Editor>integer</Editor>
         <minvalue>1</minvalue><MAXVALUE>65535</MAXVALUE><defaultValue>2110</defaultValue></p>
      <p><name>MODE</name><caption>Режим</caption><editor>comboBox</editor>
         <items><i>один</i><x>два</x></items></p>
    </Params>
  </orvex>
  <other><name>B</name><caption>B</caption><iniFile>b.ini</iniFile><statusFile>b.status</statusFile></other>
</services>)");
  ASSERT_EQ(c.services().size(), 2u);
  // Services keep catalogue order, and statusFile is empty when its element is absent.
  const CatalogueService& s = c.services()[0];
  EXPECT_EQ(s.name, "ZQCashServer");
  EXPECT_EQ(s.caption, ru("Касса"));
  EXPECT_EQ(s.iniFile, "config.ini");
  EXPECT_EQ(s.statusFile, "");
  ASSERT_EQ(s.params.size(), 2u);
  // Bounds and defaults stay as text here. defaultValue is optional and stays empty for MODE.
  EXPECT_EQ(s.params[0].minValue, "1");
  EXPECT_EQ(s.params[0].maxValue, "65535");
  EXPECT_EQ(s.params[0].defaultValue, "2110");
  EXPECT_FALSE(s.params[1].defaultValue.has_value());
  EXPECT_EQ(s.params[1].items, (std::vector<std::string>{ru("один"), ru("два")}));
  EXPECT_EQ(c.services()[1].statusFile, "b.status");
}

TEST(Catalogue, AMissingRequiredElementIsNamed) {
  // Service elements are counted from 1 and named by their own tag. A service needs name, caption
  // and iniFile, and a parameter needs an editor. Checking continues past a valid first service,
  // so the second one's missing caption is reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<r><svc><caption>c</caption><iniFile>i</iniFile></svc></r>",
       "Service element 1 <svc> of the catalogue lacks the element <name>."},
      {"<r><a><name>n</name><caption>c</caption><iniFile>i</iniFile></a>"
       "<b><name>n</name><iniFile>i</iniFile></b></r>",
       "Service element 2 <b> of the catalogue lacks the element <caption>."},
      {"<r><a><name>n</name><caption>c</caption></a></r>",
       "Service element 1 <a> of the catalogue lacks the element <iniFile>."},
      {"<r><a><name>S</name><caption>c</caption><iniFile>i</iniFile><params>"
       "<p><name>X</name><caption>x</caption></p></params></a></r>",
       "Parameter element 1 <p> of service \"S\" lacks the element <editor>."},
  };
  for (const auto& [xml, message] : cases)
    EXPECT_EQ(messageOf([&] { Catalogue::loadText(xml); }), message) << xml;
}

TEST(Catalogue, EmptyRootAndPath) {
  EXPECT_TRUE(Catalogue::loadText("<services/>").services().empty());
  // Empty text is not an XML document, so loading fails; the test checks only that some error is
  // raised.
  EXPECT_NE(messageOf([] { Catalogue::loadText(""); }), test::kNothingRaised);
  // The catalogue path is the program path with its extension, if any, replaced by .xml.
  EXPECT_EQ(cataloguePathFor("/opt/zq/pelmora"), "/opt/zq/pelmora.xml");
  EXPECT_EQ(cataloguePathFor("/opt/zq/pelmora.exe"), "/opt/zq/pelmora.xml");
}

// ----------------------------------------------------------- settings storage

TEST(SettingsStorage, NamesAreNormalisedAndCompareWithoutCase) {
  TSettingsStorage s;
  // AddParam takes the key path, the value and the value name, in that order.
  s.AddParam({"fmMain"}, std::string("ZQ"), "focusedService");
  // Each path piece is normalised before lookup and names compare without case. So "  FMMAIN "
  // finds fmMain, while "fm  main" becomes "fm main" and does not.
  EXPECT_EQ(valueText(s.ReadParam({"  FMMAIN "}, "FocusedService", std::string("-"))), "ZQ");
  EXPECT_EQ(valueText(s.ReadParam({"fm  main"}, "focusedService", std::string("-"))), "-");
  // Normalising trims both ends and collapses each run of blanks into one blank.
  EXPECT_EQ(NormalizeName("  a   b  "), "a b");
  EXPECT_EQ(NormalizeName(" a "), "a");
  // Adding to an existing name replaces the value but keeps the spelling stored first, as the text
  // below shows.
  s.AddParam({"FMMAIN"}, 7LL, "FOCUSEDSERVICE");
  EXPECT_EQ(s.text(), "[fmMain]\r\nfocusedService=7\r\n");  // first spelling kept
}

TEST(SettingsStorage, InvalidPathsRaise) {
  TSettingsStorage s;
  // Both methods refuse an empty path, and each names itself in the message.
  EXPECT_EQ(messageOf([&] { s.AddParam({}, 1LL, "x"); }),
            "Key is not defined (TSettingsStorage.AddParam).");
  EXPECT_EQ(messageOf([&] { s.ReadParam({}, "x", 1LL); }),
            "Key is not defined (TSettingsStorage.ReadParam).");
  EXPECT_EQ(messageOf([&] {
              // A piece that is empty after trimming is refused. The message quotes the path as
              // given, with its pieces joined by ", ".
              s.AddParam({"Forms", "  "}, 1LL, "x");
            }),
            "Key \"[Forms,   ]\" has empty string (TSettingsStorage.AddParam).");
  EXPECT_EQ(messageOf([&] {
              s.ReadParam({"", "b"}, "x", 1LL);
            }),
            "Key \"[, b]\" has empty string (TSettingsStorage.ReadParam).");
}

TEST(SettingsStorage, LoadsTheFileFormat) {
  test::TempDir dir;
  // Lines before the first header are skipped. A header splits into keys at two blanks, so "Forms
  // TfmMain" nests under Forms while "Forms TfmMain" is a single key. Lines with an empty value,
  // an empty name or no '=' are dropped. LF alone ends a line as well as CR LF, and "[]" is no
  // header.
  dir.write("s.ini",
            "Stray=1\r\n"
            "[Forms  TfmMain]\r\n"
            "Left=120\r\n"
            "[Forms TfmMain]\r\n"
            "Top=5\r\n"
            "[fmMain]\r\n"
            "focusedService=\r\n"
            "=x\r\n"
            "no equals sign\n"
            "pnLeftWidth=300\n"
            "[]\r\n"
            "after=1\r\n");
  TSettingsStorage s;
  s.LoadFromFile(dir.file("s.ini"));
  // readInteger and its siblings take the key path, the value name and a fallback that is returned
  // when the value is absent.
  EXPECT_EQ(s.readInteger({"Forms", "TfmMain"}, "Left", 0), 120);
  EXPECT_EQ(s.readInteger({"Forms TfmMain"}, "Top", 0), 5);  // one blank: one key
  // Top sits under the one-key path and not under Forms, TfmMain, so the fallback comes back.
  EXPECT_EQ(s.readInteger({"Forms", "TfmMain"}, "Top", -1), -1);
  EXPECT_EQ(s.readString({"fmMain"}, "focusedService", "default"), "default");
  EXPECT_EQ(s.readInteger({"fmMain"}, "pnLeftWidth", 0), 300);
  EXPECT_EQ(s.readInteger({"fmMain"}, "after", 0), 1);  // "[]" is no header
  EXPECT_EQ(valueText(s.ReadParam({"Stray"}, "Stray", std::string("none"))), "none");
  // text() writes a header for each key on the way down, even one with no values, and keeps the
  // order of first appearance.
  EXPECT_EQ(s.text(),
            "[Forms]\r\n[Forms  TfmMain]\r\nLeft=120\r\n[Forms TfmMain]\r\nTop=5\r\n"
            "[fmMain]\r\npnLeftWidth=300\r\nafter=1\r\n");
}

TEST(SettingsStorage, AHeaderWithAnEmptyPieceFailsAfterTheLinesBeforeIt) {
  test::TempDir dir;
  // Four blanks split into a, an empty piece and b, which AddParam refuses during the load.
  dir.write("s.ini", "[a]\r\nx=1\r\n[a    b]\r\ny=2\r\n");
  TSettingsStorage s;
  EXPECT_EQ(messageOf([&] { s.LoadFromFile(dir.file("s.ini")); }),
            "Key \"[a, , b]\" has empty string (TSettingsStorage.AddParam).");
  // The x=1 read before the bad header stays loaded.
  EXPECT_EQ(s.readInteger({"a"}, "x", 0), 1);
  EXPECT_NE(messageOf([&] { s.LoadFromFile(dir.file("missing.ini")); }), test::kNothingRaised);
}

TEST(SettingsStorage, SavesTheWholeTreeAndReportsFailures) {
  test::TempDir dir;
  std::vector<std::string> warnings;
  // The callback receives save failures as warnings instead of exceptions.
  TSettingsStorage s([&](const std::string& w) { warnings.push_back(w); });
  s.AddParam({"Forms", "TfmMain"}, 1LL, "State");
  s.AddParam({"fmMain"}, true, "chbAutoScrollChecked");
  s.AddParam({"fmMain"}, ru("Касса"), "focusedService");
  s.FileName = dir.file("pelmora.ini");
  s.SaveToFile();
  // Booleans are written as True, and the text is converted to the native encoding that
  // LoadFromFile reads back.
  EXPECT_EQ(dir.read("pelmora.ini"),
            toNative("[Forms]\r\n[Forms  TfmMain]\r\nState=1\r\n[fmMain]\r\n"
                     "chbAutoScrollChecked=True\r\nfocusedService=" +
                     ru("Касса") + "\r\n"));
  TSettingsStorage back;
  back.LoadFromFile(dir.file("pelmora.ini"));
  EXPECT_TRUE(back.readBool({"fmMain"}, "chbAutoScrollChecked", false));
  EXPECT_EQ(back.readString({"fmMain"}, "focusedService", ""), ru("Касса"));
  EXPECT_TRUE(warnings.empty());
  // A directory that does not exist makes the save fail. The result is one warning, no exception,
  // and the tree in memory unchanged.
  s.SaveToFile(dir.file("no-such-dir/x.ini"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(s.readInteger({"Forms", "TfmMain"}, "State", 0), 1);  // content kept
}

TEST(SettingsStorage, KeyNamesWithBlanksLoadBackFromTheSavedFile) {
  // Two blanks separate the keys of a header, so a key's own blanks are
  // normalised when it is made: the saved file loads into the same tree.
  test::TempDir dir;
  TSettingsStorage s;
  s.AddParam({"Forms", "a "}, 1LL, "x");
  s.AddParam({" b", "c   d"}, 2LL, "y");
  // Blanks inside a key collapse to one so they cannot be read back as a key separator. The path "
  // b" gets a header of its own.
  EXPECT_EQ(s.text(), "[Forms]\r\n[Forms  a]\r\nx=1\r\n[b]\r\n[b  c d]\r\ny=2\r\n");
  s.SaveToFile(dir.file("s.ini"));
  TSettingsStorage back;
  back.LoadFromFile(dir.file("s.ini"));
  EXPECT_EQ(back.readInteger({"Forms", "a"}, "x", 0), 1);
  EXPECT_EQ(back.readInteger({"b", "c d"}, "y", 0), 2);
  EXPECT_EQ(back.text(), s.text());
}

TEST(FormPlacement, ScalesToTheScreenAndComesBackNormal) {
  TSettingsStorage s;
  // The fields are left, top, width, height and state, followed by the screen size they were saved
  // on.
  SaveFormPlacement(s, "TfmMain", {100, 50, 800, 600, 1}, 1280, 1024);
  // Each value is scaled by the new screen over the old and rounded with halves to even: width 800
  // × 1600 / 1280 = 1000, left 100 × 1.25 = 125.
  const FormPlacement p = RestoreFormPlacement(s, "TfmMain", 1600, 1200);
  EXPECT_EQ(p.width, 1000);
  EXPECT_EQ(p.height, 703);  // 703.125
  EXPECT_EQ(p.left, 125);
  EXPECT_EQ(p.top, 59);   // 58.59375
  EXPECT_EQ(p.state, 0);  // minimised comes back normal
  // Moving from a two-pixel screen to a one-pixel screen halves each value, which puts both sizes
  // exactly on halves.
  SaveFormPlacement(s, "TfmMain", {0, 0, 3, 5, 2}, 2, 2);
  const FormPlacement half = RestoreFormPlacement(s, "TfmMain", 1, 1);
  EXPECT_EQ(half.width, 2);   // 1.5 rounds to even
  EXPECT_EQ(half.height, 2);  // 2.5 rounds to even
  EXPECT_EQ(half.state, 2);
}

TEST(FormPlacement, WithoutSettingsTheMiddleOfTheScreen) {
  const TSettingsStorage s;
  // With nothing stored, the window takes three quarters of the screen: 1280 × 3 / 4 = 960 wide
  // and (1280 − 960) / 2 = 160 from the left.
  const FormPlacement p = RestoreFormPlacement(s, "TfmMain", 1280, 1023);
  EXPECT_EQ(p.left, 160);
  EXPECT_EQ(p.top, 127);
  EXPECT_EQ(p.width, 960);
  EXPECT_EQ(p.height, 767);
  EXPECT_EQ(p.state, 0);
}

// ---------------------------------------------------------------- wait rule

struct FakeClock {
  // Time stands still except when the code under test sleeps, so elapsed time is the sum of its
  // sleeps and the tests run instantly.
  std::chrono::steady_clock::time_point t{};
  WaitTiming timing() {
    WaitTiming w;
    w.now = [this] { return t; };
    // sleep advances the fake time by exactly the amount requested.
    w.sleep = [this](std::chrono::milliseconds d) { t += d; };
    return w;
  }
};

TEST(WaitRule, EndsAtTheFirstPollThatSeesASettledState) {
  FakeClock clock;
  int polls = 0;
  // With no known state the rule polls at once. The third poll reports running, which ends the
  // wait.
  const auto result = waitForSettledState(
      std::nullopt, [&] { return ++polls >= 3 ? kRunning : kStartPending; }, 1000, clock.timing());
  EXPECT_EQ(result, kRunning);
  EXPECT_EQ(polls, 3);
}

TEST(WaitRule, APendingServiceIsLeftAfterTheTimeout) {
  FakeClock clock;
  int polls = 0;
  // A state that is already pending keeps being polled until the elapsed time passes the 1000 ms
  // limit.
  const auto result = waitForSettledState(
      kStopPending,
      [&] {
        ++polls;
        return kStopPending;
      },
      1000, clock.timing());
  EXPECT_EQ(result, kStopPending);
  EXPECT_EQ(polls, 11);  // more than 1000 ms: after the eleventh 100 ms sleep
  // A settled state passed in is returned as it is, even though the poll would now report running.
  EXPECT_EQ(waitForSettledState(
                kStopped, [&] { return ++polls, kRunning; }, 1000, clock.timing()),
            kStopped);
  EXPECT_EQ(polls, 11);  // a settled state needs no poll
}

// ----------------------------------------------------------------- messages

TEST(ServiceMessages, OpeningTheManagerForTheTree) {
  // For a known code, the system's text follows the colon; that text already ends in a period, so
  // the message ends with two. An unknown code shows its number instead.
  EXPECT_EQ(openManagerForQueryMessage(5u), ru("Невозможно открыть Service Control Manager: ") +
                                                "The requested access was denied..");
  EXPECT_EQ(openManagerForQueryMessage(1722u),
            ru("Невозможно открыть Service Control Manager: ошибка 1722."));
  EXPECT_EQ(openManagerForQueryMessage(1065u), ru("Невозможно открыть Service Control Manager: ") +
                                                   "The specified database does not exist..");
}

TEST(ServiceMessages, TablesAndTheirOtherCase) {
  // Each message function has its own table of codes. A code outside the table gets that
  // function's general text, which is in Russian or English depending on the function.
  EXPECT_EQ(openServiceMessage(1060), "The specified service does not exist.");
  EXPECT_EQ(openServiceMessage(2), ru("Сервис не найден."));
  EXPECT_EQ(queryConfigMessage(9), ru("Невозможно получить конфигурацию сервиса."));
  EXPECT_EQ(queryStatusMessage(9), "Unknown error.");
  EXPECT_EQ(startFailureMessage(1056), "An instance of the service is already running.");
  EXPECT_EQ(startFailureMessage(2), "Unknown error.");
  EXPECT_EQ(controlFailureMessage(1051),
            "The service cannot be stopped because other running services are dependent on it.");
  EXPECT_EQ(controlFailureMessage(1062), "The service has not been started.");
  EXPECT_EQ(changeConfigMessage(87), "A parameter that was specified is invalid.");
  EXPECT_EQ(changeConfigMessage(2), ru("Невозможно изменить конфигурацию сервиса."));
  EXPECT_EQ(openManagerMessage(), ru("Невозможно открыть Service Control Manager."));
}

// ---------------------------------------------------------- systemd answers

TEST(SystemdUnits, WhatSystemctlSays) {
  // The unit name is the service name in lower case with .service appended.
  EXPECT_EQ(unitNameFor("ZQCashServer"), "zqcashserver.service");
  // Each line splits at its first '=', so the ExecStart value keeps its own '=' characters.
  const auto v = parseShowOutput("Id=a.service\nActiveState=active\nExecStart={ path=/x ; }\n");
  EXPECT_EQ(v.at("ActiveState"), "active");
  EXPECT_EQ(v.at("ExecStart"), "{ path=/x ; }");
  // Each ActiveState maps to a state number. active and reloading share one, inactive and failed
  // share another, and an unrecognised word gives 0.
  const std::vector<std::pair<std::string, std::uint32_t>> states = {
      {"active", 4},   {"reloading", 4}, {"activating", 2}, {"deactivating", 3},
      {"inactive", 1}, {"failed", 1},    {"maintenance", 0}};
  for (const auto& [text, state] : states) EXPECT_EQ(stateFromActiveState(text), state) << text;
  // enabled-runtime counts as enabled, and static counts as disabled.
  const std::vector<std::pair<std::string, std::uint32_t>> types = {
      {"enabled", 2}, {"enabled-runtime", 2}, {"disabled", 3}, {"static", 3}, {"masked", 4}};
  for (const auto& [text, type] : types) EXPECT_EQ(startTypeFromUnitFileState(text), type) << text;
}

TEST(SystemdUnits, TheProgramOfTheFirstExecStart) {
  // The first ExecStart that names a program wins. An empty one is skipped, a leading '-' is
  // dropped, quotes around a path with blanks are removed, and the arguments are cut off. Without
  // any ExecStart the path is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[Service]\nExecStart=/opt/zq/orvex --dir /opt/zq/\n", "/opt/zq/orvex"},
      {"# /etc/x\n[Service]\nExecStart=\"/opt/z q/orvex\" --dir \"/opt/z q/\"\n", "/opt/z q/orvex"},
      {"ExecStart=\nExecStart=-/usr/bin/a b\nExecStart=/c\n", "/usr/bin/a"},
      {"[Service]\nType=simple\n", ""},
  };
  for (const auto& [unit, path] : cases) EXPECT_EQ(execPathFromUnitText(unit), path) << unit;
}

TEST(SystemdUnits, FailuresSortedByWhatSystemctlSaid) {
  // The class is chosen from phrases in systemctl's message. Both the "Failed to start" and the
  // "ERROR:systemctl" forms of not-found are recognised, and anything unmatched is Other.
  const std::vector<std::pair<std::string, SystemctlFailure>> cases = {
      {"System has not been booted with systemd as init system (PID 1). Can't operate.",
       SystemctlFailure::NotRunning},
      {"Failed to connect to bus: Host is down", SystemctlFailure::NotRunning},
      {"Failed to start zq.service: Access denied", SystemctlFailure::AccessDenied},
      {"Failed to start zq.service: Interactive authentication required.",
       SystemctlFailure::AccessDenied},
      {"Failed to start zq.service: Unit zq.service not found.", SystemctlFailure::NotFound},
      {"ERROR:systemctl:Unit zq.service could not be found.", SystemctlFailure::NotFound},
      {"Failed to start zq.service: Unit zq.service is masked.", SystemctlFailure::Masked},
      {"Job failed", SystemctlFailure::Other},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classifySystemctlFailure(text), kind) << text;
}

}  // namespace
}  // namespace zq::manager
