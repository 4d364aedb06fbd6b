/*
 * Implements TJTable, an in-memory table that is filled and written back through a TJClient
 * request batch. selectFromDB and prepare each clear the batch, add one request and run it through
 * execute, which turns a thrown failure or a server error code into an exception. applyToDB
 * gathers the changes from the listener instead. The dataset event overrides forward to the
 * listener and save or restore detail bookmarks only while tracking_ is set, and Loader can switch
 * that flag during a load.
 */
#include "protocol/jtable.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"
#include "common/text.h"
#include "protocol/dataset_values.h"
#include "protocol/messages.h"

namespace zq::protocol {

namespace {

constexpr std::uint16_t kSelectRequest = 1;
constexpr std::uint16_t kApplyRequest = 8;
constexpr std::uint16_t kPrepareRequest = 12;
constexpr int kMinApplyTimeout = 30;

// The field type the dataset layer gives a value of this kind.
FieldType fieldTypeOfValue(const Value& v) {
  switch (v.type()) {
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::SmallInt:
      return FieldType::Smallint;
    case VarType::Word:
      return FieldType::Word;
    case VarType::Integer:
      return FieldType::Integer;
    case VarType::LongWord:
    case VarType::Int64:
    case VarType::UInt64:
      return FieldType::Largeint;
    case VarType::Single:
    case VarType::Double:
      return FieldType::Float;
    case VarType::Currency:
      return FieldType::BCD;
    case VarType::Date:
      return FieldType::DateTime;
    case VarType::Boolean:
      return FieldType::Boolean;
    case VarType::String:
      return FieldType::String;
    default:
      return FieldType::Unknown;
  }
}

double dateOf(const Value& v) {
  if (v.type() == VarType::String) {
    double d = 0;
    if (dataset::parseDateTimeText(v.str(), d)) return d;
  }
  return v.toDouble();
}

// A named parameter "?name" keeps its "?"; the name becomes blanks, so the
// text keeps its length. Quoted text is left alone.
std::string rewriteNamedParameters(std::string sql) {
  bool quoted = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (sql[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && sql[i] == '?') {
      std::size_t j = i + 1;
      while (j < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[j]);
        if (!(std::isalnum(c) || c == '_')) break;
        sql[j++] = ' ';
      }
      // The scan resumes right after the blanked name, so "x=?id" becomes "x=?  " with the same
      // length.
      i = j - 1;
    }
  }
  return sql;
}

// Runs the current batch; a failure or the server's error text is raised
// with the batch gone.
std::unique_ptr<TRequestBatch> execute(TJClient& client, int timeout) {
  std::unique_ptr<TRequestBatch> reply;
  try {
    reply = client.executeBatch(timeout);
  } catch (...) {
    // The batch is cleared before rethrowing, so the next call starts from an empty batch.
    client.clearBatch();
    throw;
  }
  if (reply->errorCode != 0) {
    const std::string text = reply->errorText;
    reply.reset();
    throw Error(text);
  }
  return reply;
}

}  // namespace

std::string TJTable::Loader::keyFieldName() const {
  // The configured key field is used only if the table has a field of that name; otherwise the
  // loader falls back to "id".
  if (!t_.keyField_.empty() && t_.findField(t_.keyField_)) return t_.keyField_;
  return "id";
}

TJTable::TJTable(TJClient* client) : listener_(std::make_unique<TDatasetListener>(*this)) {
  setJClient(client);
}

TJTable::~TJTable() {
  if (client_) client_->removeFreeNotification(this);
  try {
    close();
  } catch (...) {
    // handlers of a table that goes cannot stop it
  }
}

void TJTable::setJClient(TJClient* client) {
  if (client_ == client) return;
  if (client_) client_->removeFreeNotification(this);
  client_ = client;
  // When the client goes away it nulls client_, after which any operation that needs it throws
  // through requireClient.
  if (client_) client_->addFreeNotification(this, [this] { client_ = nullptr; });
}

void TJTable::setSelected(bool value) {
  if (value) selectFromDB(30);
  selected_ = value;
}

void TJTable::setSQL(const std::string& text) {
  sql_.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // A CR before each LF is dropped, so "a\r\nb\n" gives the lines "a" and "b"; a final newline
    // adds no empty line, because the loop stops once start reaches the end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    sql_.push_back(std::move(line));
    start = end + 1;
  }
}

std::string TJTable::sqlText() const {
  std::string out;
  for (const std::string& line : sql_) out += line + "\r\n";
  return out;
}

void TJTable::addParam(const Value& value, FieldType fieldType) {
  // With no type given, the type is taken from the value's kind; null or empty values are stored
  // without conversion.
  if (fieldType == FieldType::Unknown) fieldType = fieldTypeOfValue(value);
  Value v = value;
  if (!v.isNull() && !v.isEmpty()) {
    switch (fieldType) {
      case FieldType::Smallint:
      case FieldType::Integer:
      case FieldType::Word:
      case FieldType::AutoInc:
      case FieldType::Largeint:
        v = Value(value.toInt32());
        break;
      case FieldType::Boolean:
        v = Value(value.toBool());
        break;
      case FieldType::Float:
      case FieldType::Currency:
      case FieldType::BCD:
        v = Value(value.toDouble());
        break;
      case FieldType::Date:
      case FieldType::Time:
      case FieldType::DateTime:
      case FieldType::TimeStamp:
        v = Value::date(dateOf(value));
        break;
      default:
        break;
    }
  }
  params_.emplace_back(std::move(v), fieldType);
}

TJParameter& TJTable::getParam(std::int32_t index) {
  if (index < 0 || index >= paramCount()) throw Error(std::string(msg::kGetParamBounds));
  return params_[static_cast<std::size_t>(index)];
}

TJClient& TJTable::requireClient(const char* operation) const {
  if (!client_)
    throw Error("Property JClient is not defined (TJTable." + std::string(operation) + ").");
  return *client_;
}

void TJTable::selectFromDB(int timeoutSeconds) {
  TJClient& client = requireClient("selectFromDB");
  // The listener is off during the load so that loaded rows are not recorded as changes; its
  // former state comes back on both the success path and the failure path.
  const bool wasEnabled = listener_->enabled();
  listener_->setEnabled(false);
  try {
    client.clearBatch();
    TRequest& r = client.newRequest(kSelectRequest);
    r.addTable(&loader_);
    // The request parameters are the SQL text, the parameter count, then a type number and a value
    // for each parameter in order.
    r.addParam(Value(sqlText()));
    r.addParam(Value(paramCount()));
    for (const TJParameter& p : params_) {
      r.addParam(Value(fieldTypeToJavaType(p.fieldType)));
      r.addParam(p.value);
    }
    execute(client, timeoutSeconds);
  } catch (...) {
    client.clearBatch();
    listener_->clearChanges();
    listener_->setEnabled(wasEnabled);
    throw;
  }
  listener_->clearChanges();
  listener_->setEnabled(wasEnabled);
}

void TJTable::prepare(int timeoutSeconds) {
  TJClient& client = requireClient("prepare");
  // Blank SQL, after trimming, closes the table and clears its fields without sending a request.
  if (trim(sqlText()).empty()) {
    close();
    clearFields();
    return;
  }
  client.clearBatch();
  client.newRequest(kPrepareRequest).addParam(Value(rewriteNamedParameters(sqlText())));
  std::unique_ptr<TRequestBatch> reply = execute(client, timeoutSeconds);
  // The table is closed and its fields cleared only after the reply has arrived, so a failing
  // prepare leaves them as they were.
  close();
  clearFields();
  TRequest& r = *reply->requests.front();
  // The reply is read in order: the field count, then name, SQL type, size and precision for each
  // field, then the parameter count and one SQL type per parameter; a nameless third field becomes
  // "fld_3".
  const std::int32_t n = r.nextResultParam().toInt32();
  for (std::int32_t i = 0; i < n; ++i) {
    std::string name = r.nextResultParam().toString();
    const std::int32_t sqlType = r.nextResultParam().toInt32();
    const std::int32_t size = r.nextResultParam().toInt32();
    r.nextResultParam();  // precision: not used
    if (name.empty()) name = "fld_" + std::to_string(i + 1);
    addDescribedField(*this, name, sqlType, size);
  }
  const std::int32_t m = r.nextResultParam().toInt32();
  std::vector<FieldType> types;
  for (std::int32_t i = 0; i < m; ++i)
    types.push_back(javaTypeToFieldType(r.nextResultParam().toInt32()));
  // Parameters are rebuilt as typed nulls only when the count differs, so existing values and
  // types survive a prepare that reports the same count.
  if (m != paramCount()) {
    params_.clear();
    for (FieldType t : types) params_.emplace_back(Value::null(), t);
  }
}

std::int32_t TJTable::applyToDB() {
  TJClient& client = requireClient("applyToDB");
  client.clearBatch();
  TRequest& r = client.newRequest(kApplyRequest);
  // postedFields_ is copied so that the "*" expansion below is undone on success and on failure
  // alike.
  const std::vector<std::string> posted = postedFields_;
  try {
    if (postedFields_.size() == 1 && postedFields_[0] == "*") {
      std::vector<std::string> all;
      // Every field except the one matching keyField_ is listed, so the key is not among the
      // posted fields.
      for (std::size_t i = 0; i < fieldCount(); ++i)
        if (!sameText(field(i).name(), keyField_)) all.push_back(field(i).name());
      postedFields_ = std::move(all);
    }
    listener_->getPostArray(r);
    postedFields_ = posted;
  } catch (...) {
    postedFields_ = posted;
    client.clearBatch();
    throw;
  }
  // One second per thousand request parameters, but at least 30: 45,000 parameters give 45 s,
  // while 10,000 give 30 s.
  const int timeout =
      std::max(kMinApplyTimeout, static_cast<int>(std::lround(r.paramCount() / 1000.0)));
  std::unique_ptr<TRequestBatch> reply = execute(client, timeout);
  TRequest& answered = *reply->requests.front();
  // The key is the first result parameter, or 0 when the reply has none.
  const std::int32_t key = answered.resultCount() > 0 ? answered.resultParam(0).toInt32() : 0;
  listener_->updateNegativeID(answered, 0);
  // In insert state the new record receives the server's key before the caller posts.
  if (state() == dataset::DatasetState::Insert) fieldByName(keyField_).setAsInteger(key);
  listener_->clearChanges();
  return key;
}

// --- events

void TJTable::doAfterOpen() {
  // The handler looks up OnFieldChange at each change, so a handler assigned after open still
  // runs.
  for (std::size_t i = 0; i < fieldCount(); ++i)
    field(i).OnChange = [this](dataset::Field& f) {
      if (OnFieldChange) OnFieldChange(f);
    };
  MemTable::doAfterOpen();
}

void TJTable::doAfterScroll() {
  MemTable::doAfterScroll();
  // After moving, any detail left in edit or insert state is posted.
  for (MemTable* d : detailDatasets())
    if (d->state() == dataset::DatasetState::Edit || d->state() == dataset::DatasetState::Insert)
      d->post();
}

void TJTable::saveDetailPositions() {
  detailBookmarks_.clear();
  for (MemTable* d : detailDatasets())
    if (d->active()) detailBookmarks_.push_back({d, d->getBookmark()});
}

void TJTable::restoreDetailPositions() {
  // The list is taken and emptied before moving, so it is empty afterwards even if a move throws;
  // empty or no longer valid bookmarks are skipped.
  std::vector<TDetailBookmark> saved = std::move(detailBookmarks_);
  detailBookmarks_.clear();
  for (const TDetailBookmark& b : saved)
    if (!b.bookmark.empty() && b.dataset->bookmarkValid(b.bookmark))
      b.dataset->gotoBookmark(b.bookmark);
}

void TJTable::doBeforeEdit() {
  // The before-handlers here run the base event first; doAfterEdit, doAfterInsert and
  // doAfterDelete call the listener before the base, while doAfterPost restores positions after
  // it.
  MemTable::doBeforeEdit();
  if (tracking_) saveDetailPositions();
}

void TJTable::doAfterEdit() {
  if (tracking_) {
    restoreDetailPositions();
    listener_->afterEdit(*this);
  }
  MemTable::doAfterEdit();
}

void TJTable::doBeforePost() {
  MemTable::doBeforePost();
  if (tracking_) {
    saveDetailPositions();
    listener_->beforePost(*this);
  }
}

void TJTable::doAfterPost() {
  MemTable::doAfterPost();
  if (tracking_) restoreDetailPositions();
}

void TJTable::doBeforeInsert() {
  MemTable::doBeforeInsert();
  if (tracking_) listener_->beforeInsert(*this);
}

void TJTable::doAfterInsert() {
  if (tracking_) listener_->afterInsert(*this);
  MemTable::doAfterInsert();
}

void TJTable::doBeforeDelete() {
  MemTable::doBeforeDelete();
  if (tracking_) listener_->beforeDelete(*this);
}

void TJTable::doAfterDelete() {
  if (tracking_) listener_->afterDelete(*this);
  MemTable::doAfterDelete();
}

void TJTable::doBeforeCancel() {
  MemTable::doBeforeCancel();
  if (tracking_) listener_->beforeCancel(*this);
}

// Cancel has no after-step for the listener; only the base event runs.
void TJTable::doAfterCancel() { MemTable::doAfterCancel(); }

}  // namespace zq::protocol
