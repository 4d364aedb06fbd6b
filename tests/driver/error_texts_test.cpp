// The two error tables: sizes, the eight differing texts, the fallback, the
// named codes.

#include "driver/error_texts.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "driver/error_codes.h"

using namespace zq::driver;
using zq::ru;

namespace {

// Each of the 256 byte values is looked up in both tables, and a code counts as present only when
// its text differs from the fallback. The fallback is the prefix from ru(), then the decimal code,
// then a period, so code 15 gives the prefix followed by "15.".
TEST(ErrorTexts, TableSizesAndFallback) {
  EXPECT_EQ(baseErrorTableSize(), 67);
  EXPECT_EQ(ffd12ErrorTableSize(), 114);
  int base = 0, ffd12 = 0, differing = 0;
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<std::uint8_t>(code);
    const std::string fallback = ru("Ошибка ") + std::to_string(code) + ".";
    const bool inBase = baseErrorText(c) != fallback;
    const bool in12 = ffd12ErrorText(c) != fallback;
    base += inBase;
    ffd12 += in12;
    EXPECT_TRUE(in12 || !inBase) << code;  // the FFD 1.2 table covers the base one
    // Only codes present in both tables can count here. Codes 10, 204 and 209 have FFD 1.2 text
    // but fall back in the base table, so they are not among the 8. The 8 are 3, 9, 57, 82, 87,
    // 89, 90 and 95.
    differing += inBase && baseErrorText(c) != ffd12ErrorText(c);
  }
  // The scanned totals must equal the reported table sizes. A table entry whose text happened to
  // equal its own fallback would show up as a mismatch here.
  EXPECT_EQ(base, 67);
  EXPECT_EQ(ffd12, 114);
  EXPECT_EQ(differing, 8);
  // These codes, including both ends of the byte range, are absent from both tables.
  for (const int code : {0, 15, 99, 255}) {
    const std::string fallback = ru("Ошибка ") + std::to_string(code) + ".";
    EXPECT_EQ(baseErrorText(static_cast<std::uint8_t>(code)), fallback);
    EXPECT_EQ(ffd12ErrorText(static_cast<std::uint8_t>(code)), fallback);
  }
  // Code 10 exists only in the FFD 1.2 table, so the base lookup produces its fallback.
  EXPECT_EQ(baseErrorText(10), ru("Ошибка 10."));
}

// Each case gives the FFD 1.2 text and, where it differs, the base text. Together they cover all
// eight differing codes and all three codes that only FFD 1.2 knows.
TEST(ErrorTexts, ExactTexts) {
  const struct {
    int code;
    const char* ffd12;
    const char* base;  // nullptr: same text
  } cases[] = {
      {38, "Неизвестная команда", nullptr},
      {3, "Отказ ФН", "Ошибка ФН"},
      {4, "Ошибка KC", nullptr},
      {9,
       "Параметры команды имеют правильный формат, но их значение не верно; либо Неверное "
       "состояние ФН в режиме передачи данных (ФФД 1.2)",
       "Параметры команды имеют правильный формат, но их значение не верно"},
      {10, "В данном режиме функционирования ФН(версии ФФД) команда не разрешена", "Ошибка 10."},
      {48, "Нет связи с ФН", nullptr},
      {57,
       "Сумма итога чека не равна сумме следующих значений: \"сумма наличными\", \"сумма "
       "безналичными\", \"сумма предоплатой\", \"сумма постоплатой\", \"сумма встречным "
       "предоставлением\"",
       "Сумма расчета чека не равна сумме следующих значений по чеку: сумма наличными, сумма "
       "электронными, сумма предоплатой, сумма постоплатой, сумма встречным предоставлением"},
      {82,
       "В чеке не должны присутствовать иные предметы расчета помимо предмета расчета с "
       "признаком способа расчета \"Оплата кредита\"",
       "В чеке не должны присутствовать иные предметы расчета помимо предмета расчета с "
       "признаком способа расчета «Оплата кредита»"},
      {87, "Неверно указан режим налогообложения", "Не указан режим налогообложения"},
      {89, "Не указано или неверно указано значение тэга \"Признак платежного агента\"",
       "Не указано или неверно указано значение тэга \\Признак платежного агента\\"},
      {90,
       "Невозможно внести товарную позицию уже после внесения данных об оплате или доп.данных "
       "чека",
       "Невозможно внести товарную позицию уже после внесения данных об оплате"},
      {95,
       "Невозможно передать параметры автоматического устройства в кассовый чек для ККТ уже "
       "зарегистрированной с этими параметрами",
       "ККТ зарегистрирована с указанием номера автомата, адреса или места расчётов."},
      {204, "Ошибка связи с хостом ОИСМ (ФФД 1.2)", "Ошибка 204."},
      {209,
       "Для указанного значения кода товара выполнение команды недоступно, необходимо "
       "использовать команду *0x96+",
       "Ошибка 209."},
      {224, "Присутствуют неотправленные в ОФД документы", nullptr},
      {244, "ФН еще не был активирован", nullptr},
      {245, "ФН был закрыт", nullptr},
  };
  for (const auto& c : cases) {
    const auto code = static_cast<std::uint8_t>(c.code);
    EXPECT_EQ(ffd12ErrorText(code), ru(c.ffd12)) << c.code;
    // A null base entry means the base table must return the FFD 1.2 text unchanged.
    EXPECT_EQ(baseErrorText(code), ru(c.base ? c.base : c.ffd12)) << c.code;
  }
  // Code 4 is written with Latin K and C.
  EXPECT_EQ(baseErrorText(4).substr(baseErrorText(4).size() - 2), "KC");
}

// Each err:: constant is checked through its FFD 1.2 text, so a constant pointing at the wrong
// number fails even if that number exists in the table.
TEST(ErrorTexts, NamedCodesAreTheCodesOfTheirTexts) {
  // The codes callers decide on, against the texts the register means by them.
  const struct {
    std::uint8_t code;
    const char* text;
  } cases[] = {
      {err::kBadState, "Данная команда требует другого состояния ФН"},
      {err::kShiftOver24h, "Продолжительность смены более 24 часов"},
      {err::kBadStructure, "Неверная структура команды, либо неверная контрольная сумма"},
      {err::kUnknownCommand, "Неизвестная команда"},
      {err::kNoFn, "Нет связи с ФН"},
      {err::kOismHost, "Ошибка связи с хостом ОИСМ (ФФД 1.2)"},
      {err::kNotActivated, "ФН еще не был активирован"},
  };
  // Widening to int makes a failure print the code as a number, not as a raw char.
  for (const auto& c : cases) EXPECT_EQ(ffd12ErrorText(c.code), ru(c.text)) << int{c.code};
}

}  // namespace
