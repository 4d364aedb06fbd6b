#pragma once
// The driver's own message texts (UTF-8 here; raised as CP1251 through ru()).
// The worker compares some of them literally.

namespace zq::driver::msg {

inline constexpr const char* kComOrTcp = "Необходимо указать либо COM-порт, либо TCP-IP-порт.";
inline constexpr const char* kNoConnection =
    "Необходимо указать COM-порт или параметры TCP-IP-подключения.";
inline constexpr const char* kBadHeader = "Некорректный заголовок ответа.";
inline constexpr const char* kBadLength = "Некорректная длина ответа.";
inline constexpr const char* kBadCrc = "Некорректная контрольная сумма.";
inline constexpr const char* kTcpTimeout = "Превышено время выполнения запроса.";
inline constexpr const char* kCannotSend = "Не удается отправить запрос.";
inline constexpr const char* kName65 = "Маскимальная длина наименования продукта равна 65.";
inline constexpr const char* kName128 = "Маскимальная длина наименования продукта равна 128.";

}  // namespace zq::driver::msg
