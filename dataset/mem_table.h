#pragma once
// MemTable: the in-memory table that server-backed tables stand on. Typed
// fields, records kept column by column, the states browse/edit/insert with
// the usual before/after events, bookmarks, locate, a filter switch,
// "controls disabled", and master/detail linking (a detail shows only the
// rows whose detail fields equal the master's current master fields, and
// follows the master's cursor).

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/field_type.h"
#include "dataset/variant.h"

namespace zq::dataset {

class MemTable;

enum class DatasetState { Inactive, Browse, Edit, Insert };

// A record's place, valid in the table that gave it out.
struct Bookmark {
  std::uint64_t owner = 0;  // the table's serial number; 0 = none
  std::uint32_t slot = 0;
  bool empty() const { return owner == 0; }
};

// Date-time text as date fields take it: "YYYY-MM-DD[ HH:MM[:SS[.mmm]]]",
// "DD.MM.YYYY[ H:MM[:SS]]" or "HH:MM[:SS]".
bool parseDateTimeText(const std::string& text, double& out);

class Field {
 public:
  Field(MemTable& table, std::size_t index, std::string name, FieldType type);

  MemTable& dataset() const { return table_; }
  std::size_t index() const { return index_; }
  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  Storage storage() const { return storage_; }
  std::int32_t size() const { return size_; }
  void setSize(std::int32_t size) { size_ = size; }
  std::int32_t precision() const { return precision_; }
  void setPrecision(std::int32_t precision) { precision_ = precision; }
  const std::string& displayFormat() const { return displayFormat_; }
  void setDisplayFormat(std::string f) { displayFormat_ = std::move(f); }
  const std::string& editFormat() const { return editFormat_; }
  void setEditFormat(std::string f) { editFormat_ = std::move(f); }

  // The current record's value (the edit buffer while editing).
  bool isNull() const;
  Variant value() const;
  std::int64_t asLargeInt() const;
  std::int32_t asInteger() const;
  double asFloat() const;
  bool asBoolean() const;
  double asDateTime() const;
  std::string asString() const;

  // Only in edit or insert state. Conversions follow the field's type;
  // text that does not fit raises "'x' is not a valid ... value".
  void setValue(const Variant& value);
  void setAsString(const std::string& text) { setValue(Variant(text)); }
  void setAsInteger(std::int64_t v) { setValue(Variant(v)); }
  void setAsFloat(double v) { setValue(Variant(v)); }
  void setAsBoolean(bool v) { setValue(Variant(v)); }
  void setAsDateTime(double v) { setValue(Variant::dateTime(v)); }
  void clear() { setValue(Variant()); }

  // Brings a value into this field's kind (raises as setValue does).
  Variant convert(const Variant& value) const;

  std::function<void(Field&)> OnChange;

 private:
  MemTable& table_;
  std::size_t index_;
  std::string name_;
  FieldType type_;
  Storage storage_;
  std::int32_t size_ = 0;
  std::int32_t precision_ = 0;
  std::string displayFormat_;
  std::string editFormat_;
};

class MemTable {
 public:
  using Event = std::function<void(MemTable&)>;
  // Says whether the record that is current during the call is shown.
  using FilterEvent = std::function<bool(MemTable&)>;

  MemTable();
  virtual ~MemTable();
  MemTable(const MemTable&) = delete;
  MemTable& operator=(const MemTable&) = delete;

  // A number fixed at creation; details are walked in the order of it.
  std::uint64_t serial() const { return serial_; }

  // --- fields (only while closed)
  Field& addField(const std::string& name, FieldType type, std::int32_t size = 0);
  void clearFields();
  std::size_t fieldCount() const { return fields_.size(); }
  Field& field(std::size_t index) const { return *fields_.at(index); }
  Field* findField(std::string_view name) const;  // case-insensitive
  // Raises "Field 'NAME' not found".
  Field& fieldByName(std::string_view name) const;

  // --- open / close (closing drops the records)
  void open();
  void close();
  bool active() const { return state_ != DatasetState::Inactive; }
  DatasetState state() const { return state_; }

  // --- navigation over the visible records (filter and master range applied)
  void first();
  void last();
  void next();
  void prior();
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  bool isEmpty() const;
  std::size_t recordCount() const;
  // 1-based position of the current record, 0 when there is none.
  std::size_t recNo() const;

  // --- changes
  void edit();
  void insert();  // before the current record
  void append();  // after the last one
  void post();
  void cancel();
  void remove();  // deletes the current record
  // Posts a record being edited or inserted.
  void checkBrowseMode();

  // --- finding records
  // Names separated by ';', one value per name; compared in the fields'
  // kinds, texts case-sensitively. Moves the cursor when found.
  bool locate(std::string_view fieldNames, const std::vector<Variant>& values);
  bool locate(std::string_view fieldName, const Variant& value) {
    return locate(fieldName, std::vector<Variant>{value});
  }
  Bookmark getBookmark() const;
  // Raises "Bookmark belongs to another dataset" or "Record not found".
  void gotoBookmark(const Bookmark& bookmark);
  bool bookmarkValid(const Bookmark& bookmark) const;

  // --- filter
  bool filtered() const { return filtered_; }
  void setFiltered(bool on);
  FilterEvent OnFilterRecord;

  // --- data-aware controls (nested)
  void disableControls();
  void enableControls();
  bool controlsDisabled() const { return disabled_ > 0; }

  // --- master / detail
  MemTable* masterSource() const { return master_; }
  void setMasterSource(MemTable* master);
  const std::string& masterFields() const { return masterFields_; }
  void setMasterFields(const std::string& names);
  const std::string& detailFields() const { return detailFields_; }
  void setDetailFields(const std::string& names);
  // Kept for the report components; records are not sorted by it.
  const std::string& indexFieldNames() const { return indexFieldNames_; }
  void setIndexFieldNames(const std::string& names) { indexFieldNames_ = names; }
  // The datasets whose master source is this table, in creation order.
  std::vector<MemTable*> detailDatasets() const;

  // --- bulk loading: a record appended without events, buffer or checks.
  // Each field takes at most one load call per record, in any order; fields
  // left out are Null.
  void beginLoadRecord() { loadSlot_ = slots_; }
  void loadNull(std::size_t field) {
    Column& c = columns_[field];
    if (char* chunk = c.chunkOf(loadSlot_)) chunk[loadSlot_ & kChunkMask] = 1;
  }
  void loadInt(std::size_t field, std::int64_t v) {
    switch (columns_[field].width) {
      case 2:
        put(field, static_cast<std::int16_t>(v));
        break;
      case 4:
        put(field, static_cast<std::int32_t>(v));
        break;
      default:
        put(field, v);
        break;
    }
  }
  void loadReal(std::size_t field, double v) { put(field, v); }
  void loadBool(std::size_t field, bool v) { put(field, static_cast<char>(v ? 1 : 0)); }
  void loadBytes(std::size_t field, std::string_view v) { put(field, poolAppend(field, v)); }
  void endLoadRecord() {
    order_.push_back(slots_++);
    loadSlot_ = kNoSlot;
  }

  // --- bulk loading of many records at once, column by column.
  // A column's values for a run of slots that lie in one chunk, written in
  // place: set<T> takes T of the field's own width (whole numbers: Smallint
  // 16, Integer and Word 32, Largeint 64 bits; reals and dates double;
  // flags a char of 0 or 1).
  class LoadRun {
   public:
    std::uint32_t length() const { return length_; }
    template <class T>
    void set(std::uint32_t i, T value) {
      nulls_[i] = 0;
      std::memcpy(values_ + std::size_t{i} * sizeof(T), &value, sizeof(T));
    }
    void setBytes(std::uint32_t i, std::string_view v) { set(i, table_->poolAppend(field_, v)); }

   private:
    friend class MemTable;
    MemTable* table_;
    std::size_t field_;
    char* nulls_;
    char* values_;
    std::uint32_t length_;
  };
  // Appends count records, every field Null, and gives the first one's slot.
  std::uint32_t appendLoadRecords(std::uint32_t count);
  // The run of the field's slots from `slot` on (one of those appended), as
  // many of count as lie in one chunk.
  LoadRun loadRun(std::size_t field, std::uint32_t slot, std::uint32_t count);
  // Points the single-value load calls at a slot appendLoadRecords gave out.
  void loadInto(std::uint32_t slot) { loadSlot_ = slot; }
  // After loading or other changes behind the cursor's back: the visible
  // records are worked out again and the cursor stays on its record (or goes
  // to the first one), without events; details follow.
  void resync();
  // Gives back the room that growing left over.
  void shrinkToFit() { order_.shrink_to_fit(); }
  // Memory held by the records (for measurements).
  std::size_t recordBytes() const;

  // --- events
  Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  Event BeforePost, AfterPost, BeforeCancel, AfterCancel;
  Event BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  Event BeforeRefresh, AfterRefresh;

 protected:
  // Each runs the assigned handler; derived tables add their own steps.
  virtual void doBeforeOpen() { fire(BeforeOpen); }
  virtual void doAfterOpen() { fire(AfterOpen); }
  virtual void doBeforeClose() { fire(BeforeClose); }
  virtual void doAfterClose() { fire(AfterClose); }
  virtual void doBeforeInsert() { fire(BeforeInsert); }
  virtual void doAfterInsert() { fire(AfterInsert); }
  virtual void doBeforeEdit() { fire(BeforeEdit); }
  virtual void doAfterEdit() { fire(AfterEdit); }
  virtual void doBeforePost() { fire(BeforePost); }
  virtual void doAfterPost() { fire(AfterPost); }
  virtual void doBeforeCancel() { fire(BeforeCancel); }
  virtual void doAfterCancel() { fire(AfterCancel); }
  virtual void doBeforeDelete() { fire(BeforeDelete); }
  virtual void doAfterDelete() { fire(AfterDelete); }
  virtual void doBeforeScroll() { fire(BeforeScroll); }
  virtual void doAfterScroll() { fire(AfterScroll); }

 private:
  friend class Field;
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

  // Records are kept column by column in chunks of kChunkSlots slots, so a
  // growing table never copies what it holds and wastes at most a chunk per
  // column. A chunk holds a Null flag per slot, then `width` bytes per slot:
  // whole numbers in the field type's width, reals as doubles, flags as a
  // byte, and for bytes a reference into the column's pool, where each value
  // is its length (7 bits a byte) and its bytes.
  static constexpr std::uint32_t kChunkBits = 12;
  static constexpr std::uint32_t kChunkSlots = 1u << kChunkBits;
  static constexpr std::uint32_t kChunkMask = kChunkSlots - 1;
  static constexpr std::size_t kPoolChunk = 64 * 1024;

  struct Column {
    std::uint8_t width = 8;
    std::vector<std::unique_ptr<char[]>> chunks;
    std::vector<std::unique_ptr<char[]>> pool;
    std::vector<std::size_t> poolSizes;  // bytes allocated per pool chunk
    std::size_t poolUsed = 0;            // bytes used in the last pool chunk

    // The chunk of a slot, or null when none was made for it yet.
    char* chunkOf(std::uint32_t slot) const {
      const std::size_t i = slot >> kChunkBits;
      return i < chunks.size() ? chunks[i].get() : nullptr;
    }
    char* makeChunk(std::uint32_t slot) {
      const std::size_t i = slot >> kChunkBits;
      while (chunks.size() <= i) {
        auto chunk = std::make_unique<char[]>(kChunkSlots * (1 + std::size_t{width}));
        std::memset(chunk.get(), 1, kChunkSlots);  // every slot Null
        chunks.push_back(std::move(chunk));
      }
      return chunks[i].get();
    }
  };

  // Writes a value of the loading record.
  template <class T>
  void put(std::size_t field, T value) {
    Column& c = columns_[field];
    char* chunk = c.chunkOf(loadSlot_);
    if (!chunk) chunk = c.makeChunk(loadSlot_);
    const std::uint32_t at = loadSlot_ & kChunkMask;
    chunk[at] = 0;
    std::memcpy(chunk + kChunkSlots + std::size_t{at} * sizeof(T), &value, sizeof(T));
  }
  // Stores a value in the column's pool and gives its reference. A short
  // value that fits the last chunk takes the inline way (a one-byte length).
  std::uint32_t poolAppend(std::size_t field, std::string_view bytes) {
    Column& c = columns_[field];
    if (bytes.size() < 0x80 && !c.pool.empty() && c.poolSizes.back() - c.poolUsed > bytes.size()) {
      char* at = c.pool.back().get() + c.poolUsed;
      at[0] = static_cast<char>(bytes.size());
      std::memcpy(at + 1, bytes.data(), bytes.size());
      const auto ref = static_cast<std::uint32_t>(((c.pool.size() - 1) << 16) | c.poolUsed);
      c.poolUsed += 1 + bytes.size();
      return ref;
    }
    return poolAppendAny(field, bytes);
  }
  std::uint32_t poolAppendAny(std::size_t field, std::string_view bytes);
  void fire(const Event& e) {
    if (e) e(*this);
  }
  void checkActive() const;
  bool editing() const { return state_ == DatasetState::Edit || state_ == DatasetState::Insert; }
  std::uint32_t currentSlot() const;
  // The slot whose values the fields show (the filter looks at others).
  std::uint32_t readSlot() const { return filterSlot_ != kNoSlot ? filterSlot_ : currentSlot(); }
  Variant slotValue(std::uint32_t slot, std::size_t field) const;
  void storeValue(std::uint32_t slot, std::size_t field, const Variant& v);
  std::uint32_t newSlot();
  const Variant& bufferValue(std::size_t field) const { return buffer_[field]; }
  void fieldChanged(Field& f, Variant v);

  bool visible(std::uint32_t slot);
  void rebuildView();
  const std::vector<std::uint32_t>& view() const { return restricted_ ? view_ : order_; }
  // Puts the cursor on the slot (or the nearest place when it is gone).
  void settleOn(std::uint32_t slot, std::size_t fallback);
  void moveTo(std::size_t position);  // with scroll events
  void notifyDetails();
  void masterChanged();
  std::vector<std::string> splitNames(const std::string& names) const;
  Variant masterValue(std::size_t i) const;
  void fillDetailFields();

  std::uint64_t serial_;
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<Column> columns_;
  std::uint32_t slots_ = 0;           // slots filled in every column
  std::vector<std::uint32_t> order_;  // live slots in record order
  std::vector<std::uint32_t> view_;   // the visible ones, when restricted
  bool restricted_ = false;
  std::size_t cursor_ = 0;  // position in view()
  bool eof_ = true;
  bool bof_ = true;
  DatasetState state_ = DatasetState::Inactive;
  std::vector<Variant> buffer_;  // edit/insert buffer
  std::uint32_t filterSlot_ = kNoSlot;
  bool filtered_ = false;
  int disabled_ = 0;
  bool pendingNotify_ = false;
  MemTable* master_ = nullptr;
  std::vector<MemTable*> details_;
  std::string masterFields_;
  std::string detailFields_;
  std::string indexFieldNames_;
  std::uint32_t loadSlot_ = kNoSlot;
  std::uint32_t editSlot_ = kNoSlot;      // record being edited
  std::uint32_t insertBefore_ = kNoSlot;  // where an inserted record goes
};

}  // namespace zq::dataset
