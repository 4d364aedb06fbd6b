#include "dataset/mem_table.h"

#include <algorithm>
#include <atomic>

#include "common/error.h"
#include "common/text.h"
#include "dataset/messages.h"

namespace zq::dataset {

namespace {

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

MemTable::~MemTable() {
  for (MemTable* d : details_) d->master_ = nullptr;
  if (master_) std::erase(master_->details_, this);
}

// --- fields

Field& MemTable::addField(const std::string& name, FieldType type, std::int32_t size) {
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

std::uint32_t MemTable::newSlot() {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    switch (fields_[i]->storage()) {
      case Storage::Int:
        c.ints.push_back(0);
        break;
      case Storage::Real:
        c.reals.push_back(0);
        break;
      case Storage::Bool:
        c.bools.push_back(0);
        break;
      case Storage::Bytes:
        c.refs.push_back(0);
        break;
    }
    c.nulls.push_back(1);
  }
  return slots_++;
}

Variant MemTable::slotValue(std::uint32_t slot, std::size_t field) const {
  const Column& c = columns_[field];
  if (c.nulls[slot]) return Variant();
  const Field& f = *fields_[field];
  switch (f.storage()) {
    case Storage::Int:
      return Variant(c.ints[slot]);
    case Storage::Real:
      return isDateTimeField(f.type()) ? Variant::dateTime(c.reals[slot]) : Variant(c.reals[slot]);
    case Storage::Bool:
      return Variant(c.bools[slot] != 0);
    case Storage::Bytes: {
      const std::uint64_t ref = c.refs[slot];
      return Variant(c.pool.substr(static_cast<std::size_t>(ref >> 32),
                                   static_cast<std::size_t>(ref & 0xFFFFFFFFu)));
    }
  }
  return Variant();
}

void MemTable::storeValue(std::uint32_t slot, std::size_t field, const Variant& v) {
  if (v.isNull()) {
    columns_[field].nulls[slot] = 1;
    return;
  }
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

void MemTable::beginLoadRecord() { loadSlot_ = newSlot(); }

void MemTable::loadNull(std::size_t field) { columns_[field].nulls[loadSlot_] = 1; }

void MemTable::loadInt(std::size_t field, std::int64_t v) {
  Column& c = columns_[field];
  c.ints[loadSlot_] = v;
  c.nulls[loadSlot_] = 0;
}

void MemTable::loadReal(std::size_t field, double v) {
  Column& c = columns_[field];
  c.reals[loadSlot_] = v;
  c.nulls[loadSlot_] = 0;
}

void MemTable::loadBool(std::size_t field, bool v) {
  Column& c = columns_[field];
  c.bools[loadSlot_] = v ? 1 : 0;
  c.nulls[loadSlot_] = 0;
}

void MemTable::loadBytes(std::size_t field, std::string_view v) {
  Column& c = columns_[field];
  if (v.size() > 0xFFFFFFFFu || c.pool.size() > 0xFFFFFFFFu - v.size())
    throw Error("Too much text in field '" + fields_[field]->name() + "'");
  c.refs[loadSlot_] = (static_cast<std::uint64_t>(c.pool.size()) << 32) | v.size();
  c.pool.append(v);
  c.nulls[loadSlot_] = 0;
}

void MemTable::endLoadRecord() {
  order_.push_back(loadSlot_);
  loadSlot_ = kNoSlot;
}

std::size_t MemTable::recordBytes() const {
  std::size_t n = (order_.capacity() + view_.capacity()) * sizeof(std::uint32_t);
  for (const Column& c : columns_)
    n += c.ints.capacity() * 8 + c.reals.capacity() * 8 + c.bools.capacity() +
         c.refs.capacity() * 8 + c.pool.capacity() + c.nulls.capacity();
  return n;
}

// --- view and cursor

void MemTable::checkActive() const {
  if (!active()) throw Error(std::string(msg::kNotActive));
}

std::uint32_t MemTable::currentSlot() const {
  if (state_ == DatasetState::Edit) return editSlot_;
  const auto& v = view();
  return cursor_ < v.size() ? v[cursor_] : kNoSlot;
}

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

void MemTable::resync() {
  if (!active()) return;
  const std::uint32_t slot = currentSlot();
  rebuildView();
  settleOn(slot, 0);
  if (slot == kNoSlot) bof_ = true;
  notifyDetails();
}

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
  columns_.assign(fields_.size(), Column{});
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
  notifyDetails();
  doAfterClose();
}

// --- changes

void MemTable::checkBrowseMode() {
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
  if (!view().empty()) cursor_ = view().size() - 1;
  buffer_.assign(fields_.size(), Variant());
  state_ = DatasetState::Insert;
  fillDetailFields();
  notifyDetails();
  doAfterInsert();
  doAfterScroll();
}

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
  if (!editing()) throw Error(std::string(msg::kNotEditing));
  std::uint32_t slot = editSlot_;
  if (state_ == DatasetState::Insert) {
    slot = newSlot();
    auto at = insertBefore_ == kNoSlot ? order_.end()
                                       : std::find(order_.begin(), order_.end(), insertBefore_);
    order_.insert(at, slot);
  }
  loadSlot_ = slot;
  for (std::size_t i = 0; i < fields_.size(); ++i) storeValue(slot, i, buffer_[i]);
  loadSlot_ = kNoSlot;
  state_ = DatasetState::Browse;
  buffer_.clear();
  editSlot_ = kNoSlot;
  rebuildView();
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
  std::erase(order_, slot);
  const std::size_t at = cursor_;
  rebuildView();
  settleOn(kNoSlot, at);
  eof_ = bof_ = view().empty();
  notifyDetails();
  doAfterDelete();
  doAfterScroll();
}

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

Bookmark MemTable::getBookmark() const {
  const std::uint32_t slot = active() ? currentSlot() : kNoSlot;
  if (slot == kNoSlot || state_ == DatasetState::Insert) return Bookmark{};
  return Bookmark{serial_, slot};
}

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
  if (on == filtered_) return;
  if (active()) checkBrowseMode();
  filtered_ = on;
  resync();
}

void MemTable::disableControls() { ++disabled_; }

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

std::vector<MemTable*> MemTable::detailDatasets() const {
  std::vector<MemTable*> out = details_;
  std::sort(out.begin(), out.end(),
            [](const MemTable* a, const MemTable* b) { return a->serial_ < b->serial_; });
  return out;
}

}  // namespace zq::dataset
