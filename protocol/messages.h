#pragma once
// Texts of the protocol library's failures. Callers compare these texts, so
// they live here and nowhere else. Russian texts are written in UTF-8 and go
// through ru() and the translation hook where they are raised.

#include <string_view>

namespace zq::protocol::msg {

// Transport error codes (lastError) and their texts.
inline constexpr int kTimeout = 1;
inline constexpr int kBadReply = 2;
inline constexpr int kRivalQuery = 3;
inline constexpr int kNoCachedQuery = 4;
inline constexpr int kCancelled = 6;
inline constexpr int kSendFailed = 7;

inline constexpr std::string_view kTimeoutText = "Превышено время выполнения запроса";
inline constexpr std::string_view kBadReplyText = "Неверный формат ответа";
inline constexpr std::string_view kRivalQueryText = "Rival query received";
inline constexpr std::string_view kNoCachedQueryText = "No cached query";
inline constexpr std::string_view kCancelledText = "Выполнение запроса отменено";
inline constexpr std::string_view kSendFailedText = "Не удается отправить запрос на сервер";
inline constexpr std::string_view kUnknownErrorText = "Unknown error";

inline constexpr std::string_view kBatchAlreadyExecuted = "Batch already executed.";
inline constexpr std::string_view kNoRequests = "There is no requests in the batch.";
inline constexpr std::string_view kWrongServerType = "Wrong server type.";
inline constexpr std::string_view kInputParamBounds =
    "Index is out of bounds (TRequest.inputParam).";
inline constexpr std::string_view kResultParamBounds =
    "Index is out of bounds (TRequest.resultParam).";
inline constexpr std::string_view kFieldSizeHint =
    ") is too big (maximum size is 8191). Cast column to BLOB data type.";

}  // namespace zq::protocol::msg
