// The result-set reader with every kind of sink: one that keeps the cells,
// one that keeps nothing (through the general row loop and through the drop
// sink's own), and the dataset loader. The sinks are called in the order the
// reader promises; all but the loader read the same bytes and fail alike;
// what was read, written again, reads back the same.

#include "dataset/mem_table.h"
#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "protocol/dataset_loader.h"
#include "protocol/result_set.h"

namespace zq::fuzz {

const Bounds kBounds{512, 1 << 20};

namespace {

using protocol::FieldDescriptor;
using protocol::MemoryResultSet;
using protocol::ResultSetSink;
using protocol::Value;

// Checks the order of the sink's calls and hands them on; notes when the
// sink it hands on to refuses (an unknown column type, say).
class ContractSink final : public ResultSetSink {
 public:
  // Without a table to keep the cells in, nothing is kept or refused.
  explicit ContractSink(MemoryResultSet* kept) : kept_(kept), keeps_(kept != nullptr) {}

  void beginLoad() override {
    step(State::Start, State::Fields, "beginLoad");
    forward([&] { kept_->beginLoad(); });
  }
  void addField(std::size_t index, const FieldDescriptor& field) override {
    check(state_ == State::Fields && index == fields_++, "addField out of order");
    check(!field.name.empty(), "a field without a name");
    check(field.size <= protocol::kMaxFieldSize, "a field above the size limit");
    forward([&] { kept_->addField(index, field); });
  }
  void openForRows() override {
    step(State::Fields, State::Rows, "openForRows");
    opened_ = true;
    forward([&] { kept_->openForRows(); });
  }
  void beginRow() override {
    step(State::Rows, State::InRow, "beginRow");
    cells_ = 0;
    forward([&] { kept_->beginRow(); });
  }
  void setValue(std::size_t field, Value&& value) override {
    check(state_ == State::InRow && field == cells_++ && field < fields_, "setValue out of order");
    forward([&] { kept_->setValue(field, std::move(value)); });
  }
  void endRow() override {
    check(cells_ == fields_ || !keeps_, "a row ended before its cells");
    step(State::InRow, State::Rows, "endRow");
    forward([&] { kept_->endRow(); });
  }
  void rowsEnded() override {
    check(state_ == State::Rows || state_ == State::InRow, "rowsEnded out of order");
    state_ = State::Ended;
  }
  void endLoad() override { step(State::Ended, State::Done, "endLoad"); }
  void loadFailed() override {
    check(state_ != State::Start && state_ != State::Done, "loadFailed out of order");
    check(state_ == State::Ended || !opened_, "failed rows were not ended");
    state_ = State::Failed;
  }
  bool isOpen() const override { return kept_ && kept_->isOpen(); }
  void afterOpen() override {}
  void close() override {}
  bool keepsValues() const override { return keeps_; }

  bool succeeded() const { return state_ == State::Done; }
  bool refused() const { return refused_; }
  bool failed() const { return state_ == State::Failed; }

 private:
  enum class State { Start, Fields, Rows, InRow, Ended, Done, Failed };
  template <class Call>
  void forward(Call call) {
    if (!kept_) return;
    try {
      call();
    } catch (const Error&) {
      refused_ = true;
      throw;
    }
  }
  void step(State from, State to, const char* call) {
    if (state_ != from) fail(std::string(call) + " out of order");
    state_ = to;
  }

  MemoryResultSet* kept_;
  bool keeps_;
  State state_ = State::Start;
  bool opened_ = false;
  bool refused_ = false;
  std::size_t fields_ = 0;
  std::size_t cells_ = 0;
};

struct Outcome {
  std::string error;
  std::size_t end = 0;
};

template <class Sink>
Outcome readInto(std::string_view message, std::size_t window, Sink& sink) {
  FuzzSource source(message, window);
  Outcome o;
  try {
    protocol::loadResultSet(source, sink, 0, 0);
  } catch (const Error& e) {
    o.error = std::string("!") + e.what();
  }
  o.end = source.position();
  return o;
}

// A table that is open on a record, so that the loader has a key to find.
void fillTable(dataset::MemTable& table) {
  MemoryResultSet rows(
      {{"id", protocol::FieldType::Integer, 0, 0}, {"name", protocol::FieldType::String, 20, 0}},
      {{Value(1), Value("a")}, {Value(2), Value("b")}});
  protocol::StringSink wire;
  protocol::writeResultSet(wire, rows);
  protocol::BufferSource source(wire.data);
  protocol::DatasetLoader loader(table);
  protocol::loadResultSet(source, loader, 0, 0);
  table.next();
}

}  // namespace

void fuzzOne(std::string_view data) {
  Input in(data);
  const std::uint8_t config = in.byte();
  const std::size_t window = windowFrom(config);
  const std::string_view message = in.rest();

  MemoryResultSet kept;
  ContractSink keeping(&kept), general(nullptr);
  protocol::DropSink drop;
  const Outcome a = readInto(message, window, keeping);
  const Outcome b = readInto(message, window, general);
  const Outcome c = readInto(message, window, drop);
  check(a.error.empty() == keeping.succeeded() && keeping.succeeded() != keeping.failed(),
        "the reader's outcome and the sink's calls disagree");
  check(b.error == c.error && b.end == c.end, "the two ways of dropping rows read differently");
  if (keeping.refused()) {
    check(!a.error.empty() && a.end <= b.end, "a sink's refusal is lost");
  } else {
    check(a.error == b.error, "sinks that keep and drop fail differently");
    check(a.end == b.end, "sinks that keep and drop stop at different bytes");
  }

  dataset::MemTable table;
  if (config & 0x80) fillTable(table);
  protocol::DatasetLoader loader(table);
  const Outcome d = readInto(message, window, loader);
  if (d.error.empty()) {
    check(b.error.empty() && b.end == d.end, "the loader took what the reader refuses");
    check(table.active(), "a loaded table is not open");
    if (a.error.empty())
      check(table.recordCount() == kept.rows().size(), "the loader kept another number of rows");
  } else if (!b.error.empty()) {
    check(d.end <= b.end, "the loader read past where the reader failed");
  }
  if (!a.error.empty()) return;

  // Written again and read back: the same columns and cells.
  protocol::StringSink wire;
  try {
    protocol::writeResultSet(wire, kept);
  } catch (const Error& e) {
    check(refusedDate(e), "a result set read cannot be written");
    return;
  }
  protocol::BufferSource source(wire.data);
  MemoryResultSet back;
  protocol::readResultSet(source, back, 0, 0);
  check(source.atEnd(), "a result set written is read back short");
  check(back.fieldDefs().size() == kept.fieldDefs().size(), "columns lost on the way back");
  for (std::size_t i = 0; i < kept.fieldDefs().size(); ++i)
    check(back.fieldDefs()[i].name == kept.fieldDefs()[i].name, "a column renamed on the way back");
  check(back.rows().size() == kept.rows().size(), "rows lost on the way back");
  for (std::size_t r = 0; r < kept.rows().size(); ++r)
    for (std::size_t f = 0; f < kept.fieldDefs().size(); ++f)
      check(sameMeaning(back.rows()[r][f], kept.rows()[r][f]), "a cell changed on the way back");
}

}  // namespace zq::fuzz
