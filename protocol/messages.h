/*
 * Gathers the library's failure codes and texts as inline constexpr values, so every file that
 * includes the header refers to one object for each. The int codes and the texts after them share
 * stems (kTimeout, kTimeoutText), and the later texts are raised whole or, in one case, spliced
 * into a longer message.
 */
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

// These texts follow the order of the codes above, and the last one has no code of its own.
// Nothing here maps a code to its text, so a new code needs both a constant and a text, and the
// mapping has to be updated wherever it is made.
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
// This is a fragment, not a whole message. It opens with a closing parenthesis because the caller
// writes "Field size (" and the size in front of it, as readFieldHead does.
inline constexpr std::string_view kFieldSizeHint =
    ") is too big (maximum size is 8191). Cast column to BLOB data type.";

// The server-backed table and its change tracker.
inline constexpr std::string_view kNoJClientSelect =
    "Property JClient is not defined (TJTable.selectFromDB).";
// The three JClient texts differ only in the method named in parentheses.
inline constexpr std::string_view kNoJClientPrepare =
    "Property JClient is not defined (TJTable.prepare).";
inline constexpr std::string_view kNoJClientApply =
    "Property JClient is not defined (TJTable.applyToDB).";
inline constexpr std::string_view kGetParamBounds = "Index is out of bounds (TJTable.getParam).";
inline constexpr std::string_view kAnotherDataset =
    "TDatasetListener method has another dataset than dataset passed on TDatasetListener "
    "creation.";
inline constexpr std::string_view kTempEditedNotInitialized =
    "fTempEditedRecord not initialized. It is possible that some of data-aware controls "
    "automatically calculates KEY FIELD value.";
inline constexpr std::string_view kNoKeyField =
    "Table key field not specified (TDatasetListener.getPostArray).";
inline constexpr std::string_view kAttachedListener =
    "Can not post attached datasetListener (TDatasetListener.getPostArray).";
inline constexpr std::string_view kCannotLocateEdited =
    "Can not locate on edited record (TDatasetListener.getTableArray).";
inline constexpr std::string_view kCannotLocateInserted =
    "Can not locate on inserted record (TDatasetListener.getTableArray).";
inline constexpr std::string_view kTooManyDetails =
    "Maximal detail datasets quantity is 99 (TDatasetListener.postInsertedRecords).";
inline constexpr std::string_view kRecordNotFound =
    "Record not found (TDatasetListener.updateNegativeID).";

}  // namespace zq::protocol::msg
