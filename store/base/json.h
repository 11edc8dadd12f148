#pragma once
// JSON for the whole system.
//
// Two writers: `write_text` keeps the insertion (declaration) order of an
// ordered value; `write_canonical` writes a plain value, whose object keys are
// kept in ascending byte order, so equal values give byte-equal text.
//
// One strict reader: `parse` builds a `Node` tree in document order with the
// position of every value, so record readers can stop at the first fault in
// document order and report it "at line L column C". Repeated keys are kept
// in the tree; `parse_strict` refuses them for documents without a record
// reader of their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/base/result.h"

namespace json {

using Value = nlohmann::json;            // keys sorted: canonical values
using Ordered = nlohmann::ordered_json;  // keys in insertion order: record text

// Compact text of a record, keys in the order they were inserted. Invalid
// UTF-8 inside strings is replaced, never thrown on.
std::string write_text(const Ordered& value);
// Compact text of a value whose keys are in ascending byte order.
std::string write_canonical(const Value& value);

// 1-based line and byte column of a character; line 0 means "no position"
// (the node came from an already parsed value).
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line > 0; }
};

struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  struct Member;

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // decoded string, or the number exactly as written
  std::vector<Node> items;
  std::vector<Member> members;  // document order (ascending keys for converted values)
  Position end;                 // last character of the value

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  // The last member with this key, or null.
  const Node* find(std::string_view key) const;
};

struct Node::Member {
  std::string key;
  Position key_end;  // closing quote of the key
  Node value;
};

// Parses one JSON document; anything but white space after it is refused.
// Messages end with " at line L column C".
Result<Node> parse(std::string_view text);

// Parses and refuses any repeated key, at any depth, then converts.
Result<Ordered> parse_strict(std::string_view text);

// Conversions between the tree and nlohmann's values.
Node from_value(const Value& value);
Node from_value(const Ordered& value);
Ordered to_ordered(const Node& node);
Value to_value(const Node& node);

// ---- Reading records -------------------------------------------------------

// A reading fault; the position is filled in by the innermost reader that
// knows where it stopped.
struct ReadError {
  std::string message;
  Position at;
  std::string text() const;  // message plus " at line L column C" when known
};

template <class T>
using Read = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_error(std::string message, Position at = {}) {
  return std::unexpected<ReadError>(ReadError{std::move(message), at});
}

// How an unexpected value is described in "invalid type: {}, expected {}".
std::string describe(const Node& node);
ReadError invalid_type(const Node& node, std::string_view expected);

// Plain values. `expected` names are those of the messages ("u64", "a string").
Read<std::string> read_string(const Node& node);
Read<std::uint64_t> read_u64(const Node& node);
Read<std::uint32_t> read_u32(const Node& node);
Read<std::uint16_t> read_u16(const Node& node);
Read<std::int64_t> read_i64(const Node& node);
Read<double> read_f64(const Node& node);
Read<bool> read_bool(const Node& node);
// One of `names` exactly; else "unknown variant `x`, expected `a` or `b`".
Read<std::size_t> read_variant(const Node& node, const std::vector<std::string_view>& names);

// Walks one object's members in reading order, skipping unknown keys and
// refusing a known key seen twice. Faults without a position get the value's.
class ObjectReader {
 public:
  ObjectReader(const Node& node, std::string_view what, std::vector<std::string_view> known)
      : node_(node), what_(what), known_(std::move(known)) {}

  // Calls `fn(key, value)` for every known member; `fn` returns Read<void>.
  template <class Fn>
  Read<void> each(Fn&& fn) const {
    if (!node_.is_object()) {
      ReadError e = invalid_type(node_, what_);
      e.at = node_.end;
      return std::unexpected(std::move(e));
    }
    std::vector<bool> seen(known_.size(), false);
    for (const auto& m : node_.members) {
      std::size_t i = 0;
      while (i < known_.size() && known_[i] != m.key) ++i;
      if (i == known_.size()) continue;
      if (seen[i]) return read_error("duplicate field `" + m.key + "`", m.key_end);
      seen[i] = true;
      Read<void> r = fn(std::string_view(m.key), m.value);
      if (!r) {
        ReadError e = std::move(r.error());
        if (!e.at.known()) e.at = m.value.end;
        return std::unexpected(std::move(e));
      }
    }
    return {};
  }

  // "missing field `name`", placed at the object's closing brace.
  ReadError missing(std::string_view name) const;
  const Node& node() const { return node_; }

 private:
  const Node& node_;
  std::string what_;
  std::vector<std::string_view> known_;
};

// Stores a read value into an optional slot, passing a fault on.
template <class T>
Read<void> assign(std::optional<T>& slot, Read<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  slot = std::move(*value);
  return {};
}

// Every element through `reader`; the first fault ends the list and points at
// the element's end when it has no place of its own.
template <class T>
Read<std::vector<T>> read_list(const Node& node, Read<T> (*reader)(const Node&)) {
  if (!node.is_array()) {
    ReadError e = invalid_type(node, "a sequence");
    e.at = node.end;
    return std::unexpected(std::move(e));
  }
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const auto& item : node.items) {
    auto value = reader(item);
    if (!value) {
      if (!value.error().at.known()) value.error().at = item.end;
      return std::unexpected(std::move(value.error()));
    }
    out.push_back(std::move(*value));
  }
  return out;
}

}  // namespace json
