/*
 * Implements the database and query components and the script functions the report engine sees,
 * and their registration. A query follows its database's client through a free notification. It
 * rebuilds its parameter list from the server's description whenever its SQL changes. On open it
 * evaluates each parameter's expression through the report before selecting, and describing and
 * selecting run through guarded so a report can keep their Error failures quiet. Script functions
 * are kept as parallel lists of names and methods, and all six built-in functions dispatch to one
 * static method by the name called.
 */
#include "protocol/report_components.h"

#include <algorithm>

#include "common/error.h"
#include "common/money_in_words.h"
#include "common/text.h"
#include "common/translator.h"

namespace zq::protocol {

namespace {

constexpr const char* kCategory = "ZQ";
constexpr const char* kTranslationHint = "Function returns argument translation.";
constexpr int kQueryImage = 39;
constexpr int kDescribeTimeout = 30;
constexpr int kOpenTimeout = 300;

// Takes the name out of a script declaration. After trimming, a leading "function " (nine
// characters) is dropped, and the name ends at the first space, parenthesis, colon or semicolon.
// For "function _1(const value : string; ...)" that gives "_1", and with no delimiter the whole
// rest is kept.
std::string functionName(const std::string& declaration) {
  std::string rest = trim(declaration);
  if (rest.rfind("function ", 0) == 0) rest = rest.substr(9);
  const std::size_t end = rest.find_first_of(" (:;");
  return trim(rest.substr(0, end));
}

}  // namespace

// --- database

TfrxJDatabase::TfrxJDatabase() : client_(std::make_unique<TJClient>()) {
  client_->setHost("127.0.0.1");
  client_->setPort("7777");
  client_->setLogin("");
}

TfrxJDatabase::~TfrxJDatabase() = default;

bool TfrxJDatabase::Connected() { return client_->isConnected(); }

void TfrxJDatabase::setConnected(bool on) {
  if (on) {
    client_->connect(30);
  } else {
    client_->disconnect();
  }
}

void TfrxJDatabase::setLogin(const std::string& userName, const std::string& password) {
  // Replaces any earlier parameter text with exactly two lines, user_name= and password=, joined
  // by CR LF.
  params_ = "user_name=" + userName + "\r\n" + "password=" + password;
}

// --- query

TfrxJQuery::TfrxJQuery(ReportContext* report) : report_(report) {
  table_.listener().setEnabled(false);
  if (report_) setDatabase(report_->firstDatabase());
}

TfrxJQuery::~TfrxJQuery() {
  if (database_) database_->client().removeFreeNotification(this);
}

void TfrxJQuery::setDatabase(TfrxJDatabase* database) {
  // The old client forgets this query only when a different database is given. If the client goes
  // away first, its notification clears database_, so the destructor and later calls skip it.
  if (database_ && database_ != database) database_->client().removeFreeNotification(this);
  database_ = database;
  if (database_) {
    database_->client().addFreeNotification(this, [this] { database_ = nullptr; });
    table_.setJClient(&database_->client());
  } else {
    table_.setJClient(nullptr);
  }
}

void TfrxJQuery::setMasterFlds(const std::string& names) {
  table_.setMasterFields(names);
  table_.setIndexFieldNames(names);
}

const std::vector<std::string>& TfrxJQuery::SQL() {
  refreshing_ = true;
  sql_ = table_.SQL();
  refreshing_ = false;
  return sql_;
}

void TfrxJQuery::setSQL(const std::vector<std::string>& lines) {
  table_.SQL() = lines;
  sql_ = table_.SQL();
  // sql_ is read back from the table rather than taken from lines. While refreshing_ is set, a
  // call here leaves the fields and parameters as they are.
  if (!refreshing_) sqlChanged();
}

void TfrxJQuery::guarded(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const Error&) {
    // Only Error is caught. It is rethrown unless a report asks for silence, so a query outside a
    // report always sees the failure.
    if (!(report_ && report_->silentFailures())) throw;
  }
}

void TfrxJQuery::sqlChanged() {
  table_.SQL() = sql_;
  table_.close();
  table_.clearFields();
  if (table_.JClient()) guarded([this] { table_.prepare(kDescribeTimeout); });
  std::vector<std::string> expressions;
  // Parameters are matched by position, not by name. The list is rebuilt as par1, par2 and so on,
  // with types from the described table, and the old expressions fill the new slots in order. For
  // example, three old parameters against two new ones keep the first two expressions and drop the
  // third.
  for (const ReportQueryParam& p : params_) expressions.push_back(p.expression);
  params_.clear();
  for (std::int32_t i = 0; i < table_.paramCount(); ++i) {
    ReportQueryParam p;
    p.name = "par" + std::to_string(i + 1);
    p.dataType = table_.getParam(i).fieldType;
    if (static_cast<std::size_t>(i) < expressions.size()) p.expression = expressions[i];
    params_.push_back(std::move(p));
  }
}

std::vector<std::string> TfrxJQuery::fieldNames() {
  // The server is asked only when no fields are known and a client is set; otherwise the current
  // fields are listed as they are.
  if (table_.fieldCount() == 0 && table_.JClient())
    guarded([this] { table_.prepare(kDescribeTimeout); });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < table_.fieldCount(); ++i) out.push_back(table_.field(i).name());
  return out;
}

void TfrxJQuery::transferParams() {
  table_.clearParams();
  for (const ReportQueryParam& p : params_) {
    Value value = Value::null();
    // A blank expression, or one the report may not evaluate now, is added as a null value with
    // the parameter's type.
    if (!trim(p.expression).empty() && report_ && report_->mayEvaluate()) {
      // Handles an expression that is exactly <dt_1> or <dt_2> (trimmed, case-insensitive) whose
      // variable holds a String. That variable is parsed and stored back as a Date before
      // evaluation, so later opens find a Date and skip the parse. A text that fails to parse
      // raises an Error, and open does not guard that call.
      for (const char* name : {"dt_1", "dt_2"}) {
        if (!sameText(trim(p.expression), "<" + std::string(name) + ">")) continue;
        const Value v = report_->variable(name);
        if (v.type() != VarType::String) continue;
        double when = 0;
        if (!dataset::parseDateTimeText(v.str(), when))
          throw Error("'" + v.str() + "' is not a valid date and time");
        report_->setVariable(name, Value::date(when));
      }
      value = report_->evaluate(p.expression);
    }
    table_.addParam(value, p.dataType);
  }
}

void TfrxJQuery::open() {
  // An already open table is left as it is, with its old parameters.
  if (table_.active()) return;
  transferParams();
  guarded([this] { table_.selectFromDB(kOpenTimeout); });
}

// --- script

void ScriptRegistry::addClass(const std::string& className, const std::string& ancestorName) {
  classes_.emplace_back(className, ancestorName);
}

void ScriptRegistry::addMethod(const std::string& declaration, Method method,
                               const std::string& category, const std::string& description) {
  functions_.push_back({functionName(declaration), declaration, category, description});
  methods_.push_back(std::move(method));
}

Value ScriptRegistry::call(const std::string& name, const std::vector<Value>& args) const {
  // Searches linearly, comparing names case-insensitively, over lists where index i of functions_
  // belongs to index i of methods_. With duplicate names the first registered wins, and the method
  // receives the name as the script wrote it.
  for (std::size_t i = 0; i < functions_.size(); ++i)
    if (sameText(functions_[i].name, name)) return methods_[i](name, args);
  throw Error("Unknown function " + name);
}

TFunctions::TFunctions(ScriptRegistry& script) {
  script.addClass("TfrxJDatabase", "TfrxComponent");
  script.addClass("TfrxJQuery", "TfrxCustomQuery");
  const std::pair<const char*, const char*> functions[] = {
      {"function _(const value : string) : string;", kTranslationHint},
      {"function _1(const value : string; param1: Variant) : string;", kTranslationHint},
      {"function _2(const value : string; param1, param2: Variant) : string;", kTranslationHint},
      {"function _3(const value : string; param1, param2, param3: Variant) : string;",
       kTranslationHint},
      {"function intInWordsRu(const value : integer) : string;",
       "Function returns integer value in words in Russian."},
      {"function moneyInWordsRu(const value : extended) : string;",
       "Function returns sum of money in words in Russian."},
  };
  for (const auto& [declaration, description] : functions)
    script.addMethod(declaration, &TFunctions::callMethod, kCategory, description);
}

Value TFunctions::callMethod(const std::string& name, const std::vector<Value>& args) {
  auto arg = [&](std::size_t i) -> const Value& {
    if (i >= args.size()) throw Error("Not enough parameters for " + name);
    return args[i];
  };
  if (name == "_") return Value(TranslateText(arg(0).toString()));
  if (name == "_1" || name == "_2" || name == "_3") {
    // The digit after the underscore is the number of format arguments. For example, _2 formats
    // arguments 1 and 2 into argument 0's text, and any further arguments are ignored.
    const std::size_t count = static_cast<std::size_t>(name[1] - '0');
    std::vector<FormatArg> formatArgs;
    for (std::size_t i = 1; i <= count; ++i) formatArgs.push_back(zq::Variant{arg(i).toString()});
    return Value(FormatText(arg(0).toString(), formatArgs));
  }
  // The word functions compare with sameText because call passes the script's spelling, which may
  // differ in case.
  if (sameText(name, "intInWordsRu")) return Value(IntInWordsRu(arg(0).toInt32()));
  if (sameText(name, "moneyInWordsRu"))
    return Value(MoneyInWordsRu(MoneyAmount::fromRoubles(arg(0).toDouble())));
  throw Error("Unknown function " + name);
}

// --- registration

void ReportObjectRegistry::registerObject(const std::string& className, int imageIndex) {
  // Removing first keeps one entry per class, so registering again replaces the image and moves
  // the class to the end.
  unregisterObject(className);
  objects_.emplace_back(className, imageIndex);
}

void ReportObjectRegistry::unregisterObject(const std::string& className) {
  std::erase_if(objects_, [&](const auto& o) { return o.first == className; });
}

void registerReportComponents(ReportEngine& engine) {
  engine.objects.registerObject("TfrxJQuery", kQueryImage);
  engine.modules.push_back(std::make_unique<TFunctions>(engine.script));
}

void unregisterReportComponents(ReportEngine& engine) {
  // Only the palette entry is removed; the TFunctions module and its script functions stay
  // registered.
  engine.objects.unregisterObject("TfrxJQuery");
}

}  // namespace zq::protocol
