/*
 * Keeps a table's records in memory column by column and drives a cursor, an edit buffer and
 * master/detail links over them. Each field's column has chunks holding a Null flag per slot
 * followed by fixed-width values, and text lives in a pool of length-prefixed bytes. order_ lists
 * slots in record order, and view_ holds the visible subset when a filter or master link restricts
 * it. edit, insert and append fill buffer_, and post writes it into a slot. Position changes and
 * changes to linked master fields reach detail tables through notifyDetails and masterChanged.
 */
#include "dataset/mem_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>

#include "common/error.h"
#include "common/text.h"
#include "dataset/messages.h"

namespace zq::dataset {

namespace {

// Gives every table a distinct serial, which bookmarks carry as their owner and detailDatasets
// sorts by.
std::atomic<std::uint64_t> nextSerial{1};

// Restores a counter or flag when a scope ends, also by an exception.
template <class T>
class Restore {
 public:
  Restore(T& target, T value) : target_(target), saved_(target) { target_ = value; }
  ~Restore() { target_ = saved_; }

 private:
  T& target_;
  T saved_;
};

}  // namespace

MemTable::MemTable() : serial_(nextSerial++) {}

// Unlinks both ways, so no detail or master keeps a pointer to this table.
MemTable::~MemTable() {
  for (MemTable* d : details_) d->master_ = nullptr;
  if (master_) std::erase(master_->details_, this);
}

// --- fields

Field& MemTable::addField(const std::string& name, FieldType type, std::int32_t size) {
  // Fields can change only while the table is closed, since open builds one column per field.
  // Names are unique ignoring case, and a field's index is its position.
  if (active()) throw Error(std::string(msg::kIsActive));
  if (findField(name)) throw Error(std::string(msg::kDuplicateField) + " '" + name + "'");
  fields_.push_back(std::make_unique<Field>(*this, fields_.size(), name, type));
  fields_.back()->setSize(size);
  return *fields_.back();
}

void MemTable::clearFields() {
  if (active()) throw Error(std::string(msg::kIsActive));
  fields_.clear();
  columns_.clear();
}

Field* MemTable::findField(std::string_view name) const {
  for (const auto& f : fields_)
    if (sameText(f->name(), name)) return f.get();
  return nullptr;
}

Field& MemTable::fieldByName(std::string_view name) const {
  if (Field* f = findField(name)) return *f;
  throw Error("Field '" + std::string(name) + "' not found");
}

// --- storage

namespace {

// Smallint takes 2 bytes and Integer, Word and AutoInc take 4; Word needs 4 because 65535 does not
// fit a signed 16-bit value. Boolean takes 1, Bytes storage a 4-byte pool reference, and the rest
// 8 for an int64 or a double.
std::uint8_t widthOf(FieldType type) {
  switch (type) {
    case FieldType::Smallint:
      return 2;
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
      return 4;
    case FieldType::Boolean:
      return 1;
    default:
      return storageOf(type) == Storage::Bytes ? 4 : 8;
  }
}

}  // namespace

std::uint32_t MemTable::newSlot() {
  // A slot is Null in every column until written.
  for (Column& c : columns_) c.makeChunk(slots_);
  return slots_++;
}

// Adds count slots for bulk loading to the end of order_ and returns the first. With 10 slots and
// count 3, it returns 10 and appends 10, 11 and 12. The check keeps the last slot below kNoSlot.
std::uint32_t MemTable::appendLoadRecords(std::uint32_t count) {
  const std::uint32_t first = slots_;
  if (count == 0) return first;
  if (count >= kNoSlot - first) throw Error("Too many records");
  for (Column& c : columns_) c.makeChunk(first + count - 1);
  order_.resize(order_.size() + count);
  std::iota(order_.end() - count, order_.end(), first);
  slots_ += count;
  return first;
}

// Gives direct pointers into one chunk for a field: the Null flags start at the slot's offset, and
// the values start kChunkSlots bytes into the chunk at width bytes each. The run stops at the
// chunk's end, so a longer batch needs further runs.
MemTable::LoadRun MemTable::loadRun(std::size_t field, std::uint32_t slot, std::uint32_t count) {
  Column& c = columns_[field];
  const std::uint32_t at = slot & kChunkMask;
  char* chunk = c.chunkOf(slot);
  LoadRun run;
  run.table_ = this;
  run.field_ = field;
  run.nulls_ = chunk + at;
  run.values_ = chunk + kChunkSlots + std::size_t{at} * c.width;
  run.length_ = std::min(count, kChunkSlots - at);
  return run;
}

// A missing chunk or a set Null flag reads as Null. Integers are widened from the column's width
// with their sign.
Variant MemTable::slotValue(std::uint32_t slot, std::size_t field) const {
  const Column& c = columns_[field];
  const char* chunk = c.chunkOf(slot);
  const std::uint32_t index = slot & kChunkMask;
  if (!chunk || chunk[index]) return Variant();
  const Field& f = *fields_[field];
  const char* at = chunk + kChunkSlots + std::size_t{index} * c.width;
  switch (f.storage()) {
    case Storage::Int:
      switch (c.width) {
        case 2: {
          std::int16_t v;
          std::memcpy(&v, at, 2);
          return Variant(std::int64_t{v});
        }
        case 4: {
          std::int32_t v;
          std::memcpy(&v, at, 4);
          return Variant(std::int64_t{v});
        }
        default: {
          std::int64_t v;
          std::memcpy(&v, at, 8);
          return Variant(v);
        }
      }
    case Storage::Real: {
      double v;
      std::memcpy(&v, at, 8);
      return isDateTimeField(f.type()) ? Variant::dateTime(v) : Variant(v);
    }
    case Storage::Bool:
      return Variant(*at != 0);
    // The reference holds the pool chunk in its high 16 bits and the offset in its low 16. The
    // length before the bytes uses seven bits per byte, low bits first, with the high bit marking
    // that more follow: 300 is stored as 0xAC 0x02.
    case Storage::Bytes: {
      std::uint32_t ref;
      std::memcpy(&ref, at, 4);
      const char* p = c.pool[ref >> 16].get() + (ref & 0xFFFFu);
      std::size_t length = 0;
      int shift = 0;
      for (;;) {
        const auto b = static_cast<unsigned char>(*p++);
        length |= std::size_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) break;
        shift += 7;
      }
      return Variant(std::string(p, length));
    }
  }
  return Variant();
}

// loadSlot_ points at slot for the load call and is restored afterwards, so the load writers can
// store into any slot, as post needs.
void MemTable::storeValue(std::uint32_t slot, std::size_t field, const Variant& v) {
  const std::uint32_t saved = loadSlot_;
  loadSlot_ = slot;
  if (v.isNull()) {
    loadNull(field);
  } else {
    switch (fields_[field]->storage()) {
      case Storage::Int:
        loadInt(field, v.intValue());
        break;
      case Storage::Real:
        loadReal(field, v.realValue());
        break;
      case Storage::Bool:
        loadBool(field, v.intValue() != 0);
        break;
      case Storage::Bytes:
        loadBytes(field, v.str());
        break;
    }
  }
  loadSlot_ = saved;
}

// Appends a length head and the bytes to the field's pool and returns their reference. The head
// uses the seven-bit form slotValue reads and takes at most 10 bytes for a 64-bit size.
std::uint32_t MemTable::poolAppendAny(std::size_t field, std::string_view bytes) {
  Column& c = columns_[field];
  char head[10];
  std::size_t headSize = 0;
  std::size_t length = bytes.size();
  do {
    const auto low = static_cast<unsigned char>(length & 0x7F);
    length >>= 7;
    head[headSize++] = static_cast<char>(length ? (low | 0x80) : low);
  } while (length);
  const std::size_t need = headSize + bytes.size();
  // A value that does not fit the last chunk starts a new one (of its own
  // size when it is bigger than a chunk); references are chunk and offset.
  if (c.pool.empty() || c.poolSizes.back() - c.poolUsed < need) {
    if (c.pool.size() >= 0xFFFF)
      throw Error("Too much text in field '" + fields_[field]->name() + "'");
    const std::size_t size = std::max(kPoolChunk, need);
    c.pool.push_back(std::make_unique_for_overwrite<char[]>(size));
    c.poolSizes.push_back(size);
    c.poolUsed = 0;
  }
  char* at = c.pool.back().get() + c.poolUsed;
  std::memcpy(at, head, headSize);
  std::memcpy(at + headSize, bytes.data(), bytes.size());
  const auto ref = static_cast<std::uint32_t>(((c.pool.size() - 1) << 16) | c.poolUsed);
  c.poolUsed += need;
  // Offsets past 16 bits only occur in a chunk of a single big value.
  if (c.poolUsed > kPoolChunk) c.poolUsed = c.poolSizes.back();
  return ref;
}

// Estimates the memory the records take: order and view capacities, each chunk's flags and values,
// the pool chunks and the vectors' pointer arrays.
std::size_t MemTable::recordBytes() const {
  std::size_t n = (order_.capacity() + view_.capacity()) * sizeof(std::uint32_t);
  for (const Column& c : columns_) {
    n += c.chunks.size() * kChunkSlots * (1 + std::size_t{c.width});
    for (std::size_t size : c.poolSizes) n += size;
    n += (c.chunks.capacity() + c.pool.capacity()) * sizeof(void*) +
         c.poolSizes.capacity() * sizeof(std::size_t);
  }
  return n;
}

// --- view and cursor

void MemTable::checkActive() const {
  if (!active()) throw Error(std::string(msg::kNotActive));
}

// During Insert, this is still the stored record at the cursor, not the new one.
std::uint32_t MemTable::currentSlot() const {
  if (state_ == DatasetState::Edit) return editSlot_;
  const auto& v = view();
  return cursor_ < v.size() ? v[cursor_] : kNoSlot;
}

// Splits a ';' list, trimming each name and dropping empty ones: "A; B;;C" gives A, B and C, and
// "" gives none.
std::vector<std::string> MemTable::splitNames(const std::string& names) const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= names.size()) {
    const std::size_t end = std::min(names.find(';', start), names.size());
    const std::string name = trim(names.substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

Variant MemTable::masterValue(std::size_t i) const {
  const auto names = splitNames(masterFields_);
  return master_->fieldByName(names.at(i)).value();
}

// Master and detail names pair by position up to the shorter list. A master value the detail field
// cannot hold hides every record. filterSlot_ holds slot while the callback runs, and Restore puts
// the previous value back even if the callback throws.
bool MemTable::visible(std::uint32_t slot) {
  if (master_ && master_->active() && !masterFields_.empty()) {
    const auto masterNames = splitNames(masterFields_);
    const auto detailNames = splitNames(detailFields_);
    for (std::size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
      const Field& d = fieldByName(detailNames[i]);
      Variant want;
      try {
        want = d.convert(master_->fieldByName(masterNames[i]).value());
      } catch (const Error&) {
        return false;
      }
      if (!(slotValue(slot, d.index()) == want)) return false;
    }
  }
  if (filtered_ && OnFilterRecord) {
    Restore<std::uint32_t> probe(filterSlot_, slot);
    if (!OnFilterRecord(*this)) return false;
  }
  return true;
}

// view_ is filled only when a filter callback, or an active master with link fields, restricts the
// records; otherwise it is emptied and released.
void MemTable::rebuildView() {
  restricted_ =
      (filtered_ && OnFilterRecord) || (master_ && master_->active() && !masterFields_.empty());
  view_.clear();
  if (!restricted_) {
    view_.shrink_to_fit();
    return;
  }
  // The master's values are looked up once for the whole pass.
  for (std::uint32_t slot : order_)
    if (visible(slot)) view_.push_back(slot);
}

// Puts the cursor on slot when it is visible, and otherwise on fallback clamped to the last
// record: fallback 5 with 3 records gives position 2.
void MemTable::settleOn(std::uint32_t slot, std::size_t fallback) {
  const auto& v = view();
  const auto it = slot == kNoSlot ? v.end() : std::find(v.begin(), v.end(), slot);
  if (it != v.end()) {
    cursor_ = static_cast<std::size_t>(it - v.begin());
  } else {
    cursor_ = v.empty() ? 0 : std::min(fallback, v.size() - 1);
  }
  eof_ = v.empty();
  bof_ = v.empty();
}

// Keeps the current record if it is still visible and goes to the first otherwise. When there was
// no current record, BOF is set too.
void MemTable::resync() {
  if (!active()) return;
  const std::uint32_t slot = currentSlot();
  rebuildView();
  settleOn(slot, 0);
  if (slot == kNoSlot) bof_ = true;
  notifyDetails();
}

// Details are notified between the scroll events, so they follow the new record before AfterScroll
// runs.
void MemTable::moveTo(std::size_t position) {
  doBeforeScroll();
  cursor_ = position;
  eof_ = false;
  bof_ = false;
  notifyDetails();
  doAfterScroll();
}

bool MemTable::isEmpty() const { return !active() || view().empty(); }

std::size_t MemTable::recordCount() const { return active() ? view().size() : 0; }

std::size_t MemTable::recNo() const {
  if (!active() || view().empty() || state_ == DatasetState::Insert) return 0;
  return cursor_ + 1;
}

void MemTable::first() {
  checkActive();
  checkBrowseMode();
  if (view().empty()) {
    eof_ = bof_ = true;
    return;
  }
  moveTo(0);
  bof_ = true;
}

void MemTable::last() {
  checkActive();
  checkBrowseMode();
  if (view().empty()) {
    eof_ = bof_ = true;
    return;
  }
  moveTo(view().size() - 1);
  eof_ = true;
}

// At the last record, next only sets EOF and leaves the cursor where it is. prior likewise only
// sets BOF at the first record.
void MemTable::next() {
  checkActive();
  checkBrowseMode();
  if (cursor_ + 1 < view().size()) {
    moveTo(cursor_ + 1);
  } else {
    eof_ = true;
    bof_ = false;
  }
}

void MemTable::prior() {
  checkActive();
  checkBrowseMode();
  if (cursor_ > 0 && !view().empty()) {
    moveTo(cursor_ - 1);
  } else {
    bof_ = true;
    eof_ = false;
  }
}

// --- open / close

void MemTable::open() {
  if (active()) return;
  if (fields_.empty()) throw Error(std::string(msg::kNoFields));
  doBeforeOpen();
  // Columns are built fresh with their widths, so an opened table starts with no records.
  columns_.clear();
  columns_.resize(fields_.size());
  for (std::size_t i = 0; i < fields_.size(); ++i) columns_[i].width = widthOf(fields_[i]->type());
  slots_ = 0;
  order_.clear();
  state_ = DatasetState::Browse;
  rebuildView();
  settleOn(kNoSlot, 0);
  doAfterOpen();
  notifyDetails();
}

void MemTable::close() {
  if (!active()) return;
  doBeforeClose();
  state_ = DatasetState::Inactive;
  buffer_.clear();
  columns_.clear();
  order_.clear();
  order_.shrink_to_fit();
  view_.clear();
  view_.shrink_to_fit();
  slots_ = 0;
  cursor_ = 0;
  eof_ = bof_ = true;
  restricted_ = false;
  // A detail then rebuilds without the link restriction, since its master is no longer active.
  notifyDetails();
  doAfterClose();
}

// --- changes

void MemTable::checkBrowseMode() {
  // Navigating or changing the view posts a pending edit rather than discarding it.
  if (editing()) post();
}

void MemTable::edit() {
  checkActive();
  if (editing()) return;
  if (view().empty()) {
    insert();
    return;
  }
  doBeforeEdit();
  const std::uint32_t slot = currentSlot();
  buffer_.resize(fields_.size());
  // The buffer starts as a copy of the stored record, and fields read it while editing.
  for (std::size_t i = 0; i < fields_.size(); ++i) buffer_[i] = slotValue(slot, i);
  editSlot_ = slot;
  state_ = DatasetState::Edit;
  doAfterEdit();
}

void MemTable::insert() {
  checkActive();
  checkBrowseMode();
  doBeforeInsert();
  doBeforeScroll();
  // post places the new record before the current one, or at the end when the view is empty.
  insertBefore_ = view().empty() ? kNoSlot : currentSlot();
  buffer_.assign(fields_.size(), Variant());
  state_ = DatasetState::Insert;
  fillDetailFields();
  notifyDetails();
  doAfterInsert();
  doAfterScroll();
}

void MemTable::append() {
  checkActive();
  checkBrowseMode();
  doBeforeInsert();
  doBeforeScroll();
  insertBefore_ = kNoSlot;
  // The cursor goes to the last record, so that is where post falls back when the new record is
  // hidden.
  if (!view().empty()) cursor_ = view().size() - 1;
  buffer_.assign(fields_.size(), Variant());
  state_ = DatasetState::Insert;
  fillDetailFields();
  notifyDetails();
  doAfterInsert();
  doAfterScroll();
}

// A new detail record takes the master's current link values, converted to the detail fields'
// types.
void MemTable::fillDetailFields() {
  if (!master_ || !master_->active() || masterFields_.empty()) return;
  const auto masterNames = splitNames(masterFields_);
  const auto detailNames = splitNames(detailFields_);
  for (std::size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
    const Field& d = fieldByName(detailNames[i]);
    try {
      buffer_[d.index()] = d.convert(master_->fieldByName(masterNames[i]).value());
    } catch (const Error&) {
      // a master value this field cannot hold leaves it Null
    }
  }
}

void MemTable::post() {
  checkActive();
  if (!editing()) throw Error(std::string(msg::kNotEditing));
  doBeforePost();
  // Checked again because the BeforePost handler may have ended the edit; in that case the post
  // stops here.
  if (!editing()) throw Error(std::string(msg::kNotEditing));
  std::uint32_t slot = editSlot_;
  if (state_ == DatasetState::Insert) {
    // The new slot goes before insertBefore_ in order_, or at the end when that record is gone or
    // there was none.
    slot = newSlot();
    auto at = insertBefore_ == kNoSlot ? order_.end()
                                       : std::find(order_.begin(), order_.end(), insertBefore_);
    order_.insert(at, slot);
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) storeValue(slot, i, buffer_[i]);
  state_ = DatasetState::Browse;
  buffer_.clear();
  editSlot_ = kNoSlot;
  rebuildView();
  // The cursor follows the posted record, or stays at its position, clamped, when a filter or
  // master link hides it.
  settleOn(slot, cursor_);
  eof_ = bof_ = view().empty();
  notifyDetails();
  doAfterPost();
}

void MemTable::cancel() {
  checkActive();
  if (!editing()) return;
  doBeforeCancel();
  if (!editing()) return;
  // Nothing was stored, so cancelling only drops the buffer. After an insert, the cursor returns
  // to the record it was inserted before.
  const bool wasInsert = state_ == DatasetState::Insert;
  const std::uint32_t slot = wasInsert ? insertBefore_ : editSlot_;
  state_ = DatasetState::Browse;
  buffer_.clear();
  editSlot_ = kNoSlot;
  if (wasInsert) {
    settleOn(slot, cursor_);
    notifyDetails();
  }
  doAfterCancel();
}

void MemTable::remove() {
  checkActive();
  if (state_ == DatasetState::Insert) {
    cancel();
    return;
  }
  if (view().empty()) throw Error(std::string(msg::kEmpty));
  doBeforeDelete();
  doBeforeScroll();
  const std::uint32_t slot = currentSlot();
  state_ = DatasetState::Browse;
  buffer_.clear();
  editSlot_ = kNoSlot;
  // Only order_ loses the slot; its values stay in the columns until close. The cursor keeps its
  // position, which now holds the next record, clamped to the last.
  std::erase(order_, slot);
  const std::size_t at = cursor_;
  rebuildView();
  settleOn(kNoSlot, at);
  eof_ = bof_ = view().empty();
  notifyDetails();
  doAfterDelete();
  doAfterScroll();
}

// Fields read the edit buffer while editing, so a detail linked by this field refreshes to the
// unposted value. While controls are disabled, the refresh waits for enableControls.
void MemTable::fieldChanged(Field& f, Variant v) {
  buffer_[f.index()] = std::move(v);
  if (f.OnChange) f.OnChange(f);
  // A detail follows a change of the master fields it is linked by.
  for (MemTable* d : detailDatasets()) {
    for (const std::string& name : d->splitNames(d->masterFields_)) {
      if (sameText(name, f.name())) {
        if (disabled_ > 0) {
          pendingNotify_ = true;
        } else {
          d->masterChanged();
        }
        break;
      }
    }
  }
}

// --- finding

bool MemTable::locate(std::string_view fieldNames, const std::vector<Variant>& values) {
  // Values are converted to the fields' types first, so a value a field cannot hold throws instead
  // of silently matching nothing. The first visible record whose stored values all equal them
  // becomes current; with no match, the cursor stays.
  checkActive();
  checkBrowseMode();
  const auto names = splitNames(std::string(fieldNames));
  if (names.size() != values.size()) throw Error("Locate needs one value per field");
  std::vector<std::pair<std::size_t, Variant>> want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Field& f = fieldByName(names[i]);
    want.emplace_back(f.index(), f.convert(values[i]));
  }
  const auto& v = view();
  for (std::size_t pos = 0; pos < v.size(); ++pos) {
    bool match = true;
    for (const auto& [index, value] : want) {
      if (!(slotValue(v[pos], index) == value)) {
        match = false;
        break;
      }
    }
    if (match) {
      moveTo(pos);
      return true;
    }
  }
  return false;
}

// A bookmark pairs the table's serial with a slot. There is none while inserting or without a
// current record.
Bookmark MemTable::getBookmark() const {
  const std::uint32_t slot = active() ? currentSlot() : kNoSlot;
  if (slot == kNoSlot || state_ == DatasetState::Insert) return Bookmark{};
  return Bookmark{serial_, slot};
}

// A bookmark is valid only for this table, and only while its slot is in the current view.
bool MemTable::bookmarkValid(const Bookmark& b) const {
  if (b.owner != serial_ || !active()) return false;
  const auto& v = view();
  return std::find(v.begin(), v.end(), b.slot) != v.end();
}

void MemTable::gotoBookmark(const Bookmark& b) {
  checkActive();
  if (b.owner != serial_) throw Error(std::string(msg::kForeignBookmark));
  checkBrowseMode();
  const auto& v = view();
  const auto it = std::find(v.begin(), v.end(), b.slot);
  if (it == v.end()) throw Error(std::string(msg::kRecordNotFound));
  moveTo(static_cast<std::size_t>(it - v.begin()));
}

// --- filter, controls, master/detail

void MemTable::setFiltered(bool on) {
  // Toggling posts a pending edit, then rebuilds the view, keeping the current record if it still
  // passes.
  if (on == filtered_) return;
  if (active()) checkBrowseMode();
  filtered_ = on;
  resync();
}

void MemTable::disableControls() { ++disabled_; }

// Calls nest, and an extra enable is ignored. Details are refreshed once, when the last disable is
// undone and a notification was held back.
void MemTable::enableControls() {
  if (disabled_ > 0) --disabled_;
  if (disabled_ == 0 && pendingNotify_) {
    pendingNotify_ = false;
    notifyDetails();
  }
}

void MemTable::notifyDetails() {
  if (details_.empty()) return;
  if (disabled_ > 0) {
    pendingNotify_ = true;
    return;
  }
  for (MemTable* d : detailDatasets()) d->masterChanged();
}

// The detail posts its own edit, rebuilds from the master's current values and goes to its first
// record, which notifies its own details. An empty view notifies them directly.
void MemTable::masterChanged() {
  if (!active()) return;
  checkBrowseMode();
  rebuildView();
  settleOn(kNoSlot, 0);
  if (!view().empty()) {
    moveTo(0);
    bof_ = true;
  } else {
    notifyDetails();
  }
}

// If B's master is A, making B the master of A reaches A while walking up the chain, and throws.
void MemTable::setMasterSource(MemTable* master) {
  if (master == master_) return;
  for (MemTable* m = master; m; m = m->master_)
    if (m == this) throw Error(std::string(msg::kCircularLink));
  if (master_) std::erase(master_->details_, this);
  master_ = master;
  if (master_) master_->details_.push_back(this);
  resync();
}

void MemTable::setMasterFields(const std::string& names) {
  masterFields_ = names;
  resync();
}

void MemTable::setDetailFields(const std::string& names) {
  detailFields_ = names;
  resync();
}

// Returns a sorted copy, so details are told in creation order, and a handler that links or
// unlinks a detail does not disturb a loop over the copy.
std::vector<MemTable*> MemTable::detailDatasets() const {
  std::vector<MemTable*> out = details_;
  std::sort(out.begin(), out.end(),
            [](const MemTable* a, const MemTable* b) { return a->serial_ < b->serial_; });
  return out;
}

}  // namespace zq::dataset
