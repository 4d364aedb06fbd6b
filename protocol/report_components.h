#pragma once
// Report components without a report engine of a vendor: a database
// component that holds a client, a query component whose rows come from a
// server-backed table, and a script module with six functions. The engine
// itself is represented by small seams: a registry of component classes and
// script functions (ScriptRegistry, ReportObjectRegistry) and the report a
// query lives in (ReportContext), which evaluates parameter expressions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/client.h"
#include "protocol/jtable.h"
#include "protocol/value.h"

namespace zq::protocol {

class TfrxJDatabase;

// What a query asks of the report it belongs to.
class ReportContext {
 public:
  virtual ~ReportContext() = default;
  // The first database component of the report, or none.
  virtual TfrxJDatabase* firstDatabase() = 0;
  // A report variable (Empty when there is none) and its new value.
  virtual Value variable(const std::string& name) = 0;
  virtual void setVariable(const std::string& name, const Value& value) = 0;
  virtual Value evaluate(const std::string& expression) = 0;
  // Expressions are not evaluated while the report is designed, nor while
  // the query says so (the engine's two state checks).
  virtual bool mayEvaluate() = 0;
  // Failures of describing and opening a query are kept quiet.
  virtual bool silentFailures() = 0;
};

class TfrxJDatabase {
 public:
  TfrxJDatabase();
  ~TfrxJDatabase();

  static std::string description() { return "J Database"; }
  TJClient& client() { return *client_; }
  // The parameter lines (CR LF between them).
  const std::string& Params() const { return params_; }
  void setParams(const std::string& text) { params_ = text; }
  bool Connected();
  // True: connect(30), which logs in; false: disconnect.
  void setConnected(bool on);
  // Sets the parameter lines only; the client's own login is not changed.
  void setLogin(const std::string& userName, const std::string& password);

 private:
  std::unique_ptr<TJClient> client_;
  std::string params_;
};

struct ReportQueryParam {
  std::string name;
  FieldType dataType = FieldType::Unknown;
  std::string expression;
};

class TfrxJQuery {
 public:
  // Inside a report, the report's first database becomes the database.
  explicit TfrxJQuery(ReportContext* report = nullptr);
  ~TfrxJQuery();

  static std::string description() { return "J Query"; }
  TfrxJDatabase* database() const { return database_; }
  void setDatabase(TfrxJDatabase* database);
  bool connected() const { return table_.JClient() != nullptr; }
  // The engine's connection check: the database is given again.
  void checkConnection() { setDatabase(database_); }
  TJTable& table() { return table_; }

  void setMaster(dataset::MemTable* master) { table_.setMasterSource(master); }
  std::string MasterFlds() const { return table_.masterFields(); }
  void setMasterFlds(const std::string& names);
  std::string DetailFlds() const { return table_.detailFields(); }
  void setDetailFlds(const std::string& names) { table_.setDetailFields(names); }

  const std::vector<std::string>& SQL();
  void setSQL(const std::vector<std::string>& lines);
  std::vector<ReportQueryParam>& Params() { return params_; }

  // The field names the engine asks for; described by the server first when
  // the table has none.
  std::vector<std::string> fieldNames();
  // Transfers the parameters and selects (five minutes for the first row).
  void open();
  void close() { table_.close(); }

 private:
  void sqlChanged();
  void transferParams();
  // Runs an operation that may fail quietly inside a report.
  void guarded(const std::function<void()>& operation);

  ReportContext* report_;
  TfrxJDatabase* database_ = nullptr;
  TJTable table_;
  std::vector<std::string> sql_;
  bool refreshing_ = false;
  std::vector<ReportQueryParam> params_;
};

// A script function as the engine lists it.
struct ScriptFunction {
  std::string name;
  std::string declaration;
  std::string category;
  std::string description;
};

class ScriptRegistry {
 public:
  using Method = std::function<Value(const std::string& name, const std::vector<Value>& args)>;

  void addClass(const std::string& className, const std::string& ancestorName);
  // The name is the declaration's function name.
  void addMethod(const std::string& declaration, Method method, const std::string& category,
                 const std::string& description);
  const std::vector<std::pair<std::string, std::string>>& classes() const { return classes_; }
  const std::vector<ScriptFunction>& functions() const { return functions_; }
  // A script's call: the name as written in the script (case-insensitive).
  // Raises "Unknown function NAME" for names not registered.
  Value call(const std::string& name, const std::vector<Value>& args) const;

 private:
  std::vector<std::pair<std::string, std::string>> classes_;
  std::vector<ScriptFunction> functions_;
  std::vector<Method> methods_;
};

class TFunctions {
 public:
  explicit TFunctions(ScriptRegistry& script);
  // Dispatch by the called name.
  static Value callMethod(const std::string& name, const std::vector<Value>& args);
};

// The engine's object palette: component classes with their image.
class ReportObjectRegistry {
 public:
  void registerObject(const std::string& className, int imageIndex);
  void unregisterObject(const std::string& className);
  const std::vector<std::pair<std::string, int>>& objects() const { return objects_; }

 private:
  std::vector<std::pair<std::string, int>> objects_;
};

// The library's start-up and shutdown: the query component in the palette
// (image 39) and TFunctions among the script's modules.
struct ReportEngine {
  ReportObjectRegistry objects;
  ScriptRegistry script;
  std::vector<std::unique_ptr<TFunctions>> modules;
};
void registerReportComponents(ReportEngine& engine);
void unregisterReportComponents(ReportEngine& engine);

}  // namespace zq::protocol
