// zq-appserver's change sets (request 8): the values of the input laid out as
// blocks, and the blocks carried out on a database. A change set parsed and
// laid out again gives its values back; a malformed one is refused with the
// message that names the parameter.

#include "fuzz/protocol_support.h"
#include "fuzz/support.h"
#include "tools/zq-appserver/change_set.h"
#include "tools/zq-appserver/database.h"

namespace zq::fuzz {

const Bounds kBounds{1024, 8 << 20};

namespace {

using appserver::ChangeBlock;
using appserver::DeletedBlock;
using appserver::TableBlock;
using protocol::Value;

// The change set as the client lays it out; texts and numbers compared by
// what the parser makes of them.
struct Layout {
  const std::vector<Value>& params;
  std::size_t pos = 0;
  bool same = true;

  void integer(std::int64_t n) { same = same && params[pos++].toInt64() == n; }
  void text(const std::string& s) {
    const Value& v = params[pos++];
    same = same && (v.isNull() ? std::string() : v.toString()) == s;
  }
  void value(const Value& v) { same = same && sameValue(params[pos++], v); }
};

void layOut(Layout& l, const std::vector<ChangeBlock>& blocks) {
  for (const ChangeBlock& block : blocks) {
    if (const auto* t = std::get_if<TableBlock>(&block)) {
      l.integer(1);
      l.integer(t->index);
      for (const std::string* s : {&t->table, &t->masterTable, &t->linkFields, &t->extra1,
                                   &t->extra2, &t->selfReferencedField})
        l.text(*s);
      l.integer(static_cast<std::int64_t>(t->records.size()));
      for (const auto& r : t->records) {
        l.integer(static_cast<std::int64_t>(r.columns.size()));
        for (const auto& c : r.columns) {
          l.text(c.name);
          l.integer(c.sqlType);
          l.value(c.value);
          l.value(c.oldValue);
        }
      }
    } else {
      const auto& d = std::get<DeletedBlock>(block);
      l.integer(2);
      l.text(d.table);
      l.text(d.keyField);
      l.integer(d.keySqlType);
      l.integer(static_cast<std::int64_t>(d.keys.size()));
      for (const Value& k : d.keys) l.value(k);
    }
  }
}

std::unique_ptr<appserver::Database> db;
std::uint64_t inputs = 0;

}  // namespace

void fuzzOne(std::string_view data) {
  std::vector<Value> params;
  protocol::BufferSource source(data);
  try {
    while (!source.atEnd()) params.push_back(protocol::readValue(source, 0));
  } catch (const Error&) {
  }
  std::vector<ChangeBlock> blocks;
  try {
    blocks = appserver::parseChangeSet(params);
  } catch (const Error& e) {
    check(std::string_view(e.what()).starts_with("Malformed change set (parameter "),
          "a change set refused without saying where");
    return;
  }
  Layout layout{params};
  layOut(layout, blocks);
  check(layout.same && layout.pos == params.size(), "a change set laid out again differs");

  // Carried out on tables the blocks may name; a fresh database now and then.
  if (inputs++ % 4096 == 0) {
    db = std::make_unique<appserver::Database>(":memory:");
    db->execute("create table t (id integer primary key, a, b)");
    db->execute("create table d (id integer primary key, t_id integer, c)");
  }
  try {
    db->applyChangeSet(blocks);
  } catch (const Error&) {
  }
}

}  // namespace zq::fuzz
