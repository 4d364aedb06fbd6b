#pragma once
// TJTable: an in-memory table whose rows come from a query run by the
// application server (selectFromDB, request 1), which can have a query
// described (prepare, request 12), and whose changes, with those of its
// detail tables, go back to one server table (applyToDB, request 8).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/mem_table.h"
#include "protocol/client.h"
#include "protocol/dataset_listener.h"
#include "protocol/dataset_loader.h"
#include "protocol/field_types.h"
#include "protocol/value.h"

namespace zq::protocol {

class TJParameter {
 public:
  TJParameter(Value value, FieldType fieldType) : value(std::move(value)), fieldType(fieldType) {}
  Value value;
  FieldType fieldType;
};

struct TDetailBookmark {
  dataset::MemTable* dataset = nullptr;
  dataset::Bookmark bookmark;
};

class TJTable : public dataset::MemTable {
 public:
  explicit TJTable(TJClient* client = nullptr);
  ~TJTable() override;

  // Setting true runs selectFromDB(30) first; a failing select leaves it.
  bool selected() const { return selected_; }
  void setSelected(bool value);

  TJClient* JClient() const { return client_; }
  void setJClient(TJClient* client);
  const std::string& TableName() const { return tableName_; }
  void setTableName(const std::string& name) { tableName_ = name; }
  const std::string& SelfReferencedField() const { return selfReferencedField_; }
  void setSelfReferencedField(const std::string& name) { selfReferencedField_ = name; }
  const std::string& KeyField() const { return keyField_; }
  void setKeyField(const std::string& name) { keyField_ = name; }
  // The fields written besides the key; the single entry "*" means all.
  std::vector<std::string>& PostedFields() { return postedFields_; }
  const std::vector<std::string>& PostedFields() const { return postedFields_; }
  void setPostedFields(std::vector<std::string> names) { postedFields_ = std::move(names); }
  // The query, one entry per line.
  std::vector<std::string>& SQL() { return sql_; }
  const std::vector<std::string>& SQL() const { return sql_; }
  // Splits the text into lines (CR LF or LF).
  void setSQL(const std::string& text);
  // The lines, each ending in CR LF, as the server receives them.
  std::string sqlText() const;

  // Query parameters, positional ("?").
  void addParam(const Value& value, FieldType fieldType = FieldType::Unknown);
  void clearParams() { params_.clear(); }
  std::int32_t paramCount() const { return static_cast<std::int32_t>(params_.size()); }
  TJParameter& getParam(std::int32_t index);

  void selectFromDB(int timeoutSeconds = 30);
  void prepare(int timeoutSeconds = 30);
  // Sends the changes of this table and its details; returns the key of the
  // current record as the server has it. The table stays in edit or insert
  // state: the caller posts (or cancels) afterwards.
  std::int32_t applyToDB();

  std::function<void(dataset::Field&)> OnFieldChange;

  TDatasetListener& listener() { return *listener_; }
  // Where a reply's result set is loaded into this table.
  ResultSetSink& sink() { return loader_; }
  bool tracking() const { return tracking_; }
  void setTracking(bool on) { tracking_ = on; }
  // Saved positions of the details (between before-edit/post and after).
  const std::vector<TDetailBookmark>& detailBookmarks() const { return detailBookmarks_; }

 protected:
  void doAfterOpen() override;
  void doAfterScroll() override;
  void doBeforeEdit() override;
  void doAfterEdit() override;
  void doBeforePost() override;
  void doAfterPost() override;
  void doBeforeInsert() override;
  void doAfterInsert() override;
  void doBeforeDelete() override;
  void doAfterDelete() override;
  void doBeforeCancel() override;
  void doAfterCancel() override;

 private:
  class Loader final : public DatasetLoader {
   public:
    explicit Loader(TJTable& t) : DatasetLoader(t), t_(t) {}

   protected:
    std::string keyFieldName() const override;
    void setTracking(bool on) override { t_.tracking_ = on; }

   private:
    TJTable& t_;
  };

  TJClient& requireClient(const char* operation) const;
  void saveDetailPositions();
  void restoreDetailPositions();

  bool selected_ = false;
  std::vector<TJParameter> params_;
  std::unique_ptr<TDatasetListener> listener_;
  TJClient* client_ = nullptr;
  std::string tableName_;
  std::string selfReferencedField_;
  std::string keyField_ = "id";
  std::vector<std::string> postedFields_;
  std::vector<std::string> sql_;
  std::vector<TDetailBookmark> detailBookmarks_;
  bool tracking_ = true;
  Loader loader_{*this};
};

}  // namespace zq::protocol
