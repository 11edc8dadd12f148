/*
 * Implements the JSON writers, a hand-written strict parser that records each value's end
 * position, and the record readers that turn Node trees into typed values with fixed error
 * sentences. parse runs Parser over the text; parse_strict also walks the tree refusing repeated
 * keys, then converts it to nlohmann's ordered value. Numbers stay in Node as the text written, so
 * each reader decides the type late: number_form sorts the text into unsigned, negative or float,
 * and the read_ functions check ranges from that. describe and invalid_type build the "invalid
 * type: X, expected Y" sentences that the readers and ObjectReader share.
 */
#include "store/base/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "store/base/utf8.h"

namespace json {

std::string write_text(const Ordered& value) {
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string write_canonical(const Value& value) {
  return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

const Node* Node::find(std::string_view key) const {
  // The scan does not stop at the first match, so for a repeated key the last member wins.
  const Node* found = nullptr;
  for (const auto& m : members)
    if (m.key == key) found = &m.value;
  return found;
}

// ---- Parser ----------------------------------------------------------------

namespace {

// Depth rises by one per opening bracket, so a 129th level of nesting is refused, which bounds the
// recursion of value, array and object.
constexpr int kMaxDepth = 128;

std::string position_suffix(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Node> document() {
    auto v = value(0);
    if (!v) return fail(v.error());
    skip_space();
    if (i_ < s_.size()) return error_at("trailing characters", i_);
    return v;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;

  // Columns are 1-based byte offsets from line_start_. Only skip_space moves line_, which holds
  // because raw newlines are refused inside strings and can occur nowhere else.
  Position pos(std::size_t index) const { return {line_, index - line_start_ + 1}; }

  // Faults point at the last character read, as the record readers do.
  std::unexpected<Error> error_at(std::string_view what, std::size_t index) const {
    return fail(std::string(what) + position_suffix(pos(index)));
  }
  std::unexpected<Error> eof(std::string_view what) const {
    // Empty text has no last character, so the position is column 0.
    if (s_.empty()) return fail(std::string(what) + " at line 1 column 0");
    return error_at(what, s_.size() - 1);
  }

  void skip_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n') {
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  Result<Node> value(int depth) {
    skip_space();
    if (i_ >= s_.size()) return eof("EOF while parsing a value");
    const char c = s_[i_];
    // Only the string case fills this node; the other cases build their own.
    Node n;
    switch (c) {
      case 'n':
        return literal("null", Node::Kind::Null, false);
      case 't':
        return literal("true", Node::Kind::Bool, true);
      case 'f':
        return literal("false", Node::Kind::Bool, false);
      case '"': {
        n.kind = Node::Kind::String;
        auto str = string();
        if (!str) return fail(str.error());
        n.text = std::move(*str);
        // string() leaves i_ just past the closing quote, so i_ - 1 is that quote.
        n.end = pos(i_ - 1);
        return n;
      }
      case '[':
        return array(depth + 1);
      case '{':
        return object(depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        return error_at("expected value", i_);
    }
  }

  Result<Node> literal(std::string_view word, Node::Kind kind, bool b) {
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (i_ + k >= s_.size()) return eof("EOF while parsing a value");
      // A mismatch points at the first differing character: "nulx" fails at column 4.
      if (s_[i_ + k] != word[k]) return error_at("expected ident", i_ + k);
    }
    i_ += word.size();
    Node n;
    n.kind = kind;
    n.boolean = b;
    n.end = pos(i_ - 1);
    return n;
  }

  // Follows the JSON number grammar: optional minus, a single 0 or a run of digits, an optional
  // fraction, an optional exponent with sign. The text is kept exactly as written, so "-0.50e+2"
  // is stored as those eight characters.
  Result<Node> number() {
    const std::size_t start = i_;
    if (s_[i_] == '-') ++i_;
    auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (!digit())
      return i_ >= s_.size() ? eof("EOF while parsing a value") : error_at("invalid number", i_);
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero followed by another digit, as in "01", is refused at the second digit.
      if (digit()) return error_at("invalid number", i_);
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit())
        return i_ >= s_.size() ? eof("EOF while parsing a value") : error_at("invalid number", i_);
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit())
        return i_ >= s_.size() ? eof("EOF while parsing a value") : error_at("invalid number", i_);
      while (digit()) ++i_;
    }
    Node n;
    n.kind = Node::Kind::Number;
    n.text = std::string(s_.substr(start, i_ - start));
    n.end = pos(i_ - 1);
    return n;
  }

  // Reads exactly four hex digits, high nibble first: "00e9" gives 0xE9.
  Result<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return eof("EOF while parsing a string");
      const int digit = text::hex_digit(s_[i_]);
      if (digit < 0) return error_at("invalid escape", i_);
      v = (v << 4) | static_cast<unsigned>(digit);
      ++i_;
    }
    return v;
  }

  // At the opening quote; leaves i_ after the closing quote.
  Result<std::string> string() {
    ++i_;
    std::string out;
    const std::size_t run_start = i_;
    (void)run_start;
    while (true) {
      if (i_ >= s_.size()) return eof("EOF while parsing a string");
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      // Raw control bytes, newline included, must be escaped inside a string.
      if (c < 0x20)
        return error_at("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return eof("EOF while parsing a string");
        const char e = s_[i_++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return fail(hi.error());
            char32_t cp = *hi;
            // A trail surrogate with no lead surrogate before it is refused.
            if (cp >= 0xDC00 && cp <= 0xDFFF)
              return error_at("lone leading surrogate in hex escape", i_ - 1);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                return error_at("unexpected end of hex escape",
                                i_ < s_.size() ? i_ : s_.size() - 1);
              i_ += 2;
              auto lo = hex4();
              if (!lo) return fail(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF)
                return error_at("lone leading surrogate in hex escape", i_ - 1);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            text::append_utf8(out, cp);
            break;
          }
          default:
            return error_at("invalid escape", i_ - 1);
        }
        continue;
      }
      // Copy one UTF-8 sequence, refusing malformed bytes.
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      // The sequence length comes from the lead byte; the whole sequence must lie inside the text
      // and pass text::is_valid_utf8, so a multi-byte sequence cut off at the end is refused
      // instead of read past.
      if (i_ + len > s_.size() || !text::is_valid_utf8(s_.substr(i_, len)))
        return error_at("invalid unicode code point", i_);
      out.append(s_.substr(i_, len));
      i_ += len;
    }
  }

  // After an element of a list or an object: true at the closing bracket
  // (read, its position in `end`), false after a comma.
  Result<bool> after_element(char close, std::string_view at_end, Position& end) {
    skip_space();
    if (i_ >= s_.size()) return eof(at_end);
    if (s_[i_] == ',') {
      ++i_;
      skip_space();
      // A comma directly before the closing bracket, as in "[1,]", is refused at that bracket.
      if (i_ < s_.size() && s_[i_] == close) return error_at("trailing comma", i_);
      return false;
    }
    if (s_[i_] == close) {
      // pos() is taken before the increment, so `end` is the bracket itself.
      end = pos(i_++);
      return true;
    }
    return error_at(std::string("expected `,` or `") + close + "`", i_);
  }

  Result<Node> array(int depth) {
    // The depth check comes before the bracket is consumed, so the fault points at the opening
    // bracket.
    if (depth > kMaxDepth) return error_at("recursion limit exceeded", i_);
    ++i_;
    Node n;
    n.kind = Node::Kind::Array;
    skip_space();
    if (i_ < s_.size() && s_[i_] == ']') {
      n.end = pos(i_++);
      return n;
    }
    while (true) {
      auto v = value(depth);
      if (!v) return fail(v.error());
      n.items.push_back(std::move(*v));
      auto closed = after_element(']', "EOF while parsing a list", n.end);
      if (!closed) return fail(closed.error());
      if (*closed) return n;
    }
  }

  Result<Node> object(int depth) {
    if (depth > kMaxDepth) return error_at("recursion limit exceeded", i_);
    ++i_;
    Node n;
    n.kind = Node::Kind::Object;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '}') {
      n.end = pos(i_++);
      return n;
    }
    while (true) {
      skip_space();
      if (i_ >= s_.size()) return eof("EOF while parsing an object");
      if (s_[i_] != '"') return error_at("key must be a string", i_);
      auto key = string();
      if (!key) return fail(key.error());
      Node::Member m;
      m.key = std::move(*key);
      // After string(), i_ - 1 is the key's closing quote, where a duplicate-key fault is placed.
      m.key_end = pos(i_ - 1);
      skip_space();
      if (i_ >= s_.size()) return eof("EOF while parsing an object");
      if (s_[i_] != ':') return error_at("expected `:`", i_);
      ++i_;
      auto v = value(depth);
      if (!v) return fail(v.error());
      m.value = std::move(*v);
      n.members.push_back(std::move(m));
      auto closed = after_element('}', "EOF while parsing an object", n.end);
      if (!closed) return fail(closed.error());
      if (*closed) return n;
    }
  }
};

// Members are visited in order, each key compared with every key before it and then its value
// searched, so the reported repeat is the first in document order, placed at the second
// occurrence's key.
Result<void> refuse_repeats(const Node& n) {
  if (n.is_object()) {
    for (std::size_t a = 0; a < n.members.size(); ++a) {
      for (std::size_t b = 0; b < a; ++b)
        if (n.members[b].key == n.members[a].key)
          return fail("duplicate field `" + n.members[a].key + "`" +
                      position_suffix(n.members[a].key_end));
      if (auto r = refuse_repeats(n.members[a].value); !r) return r;
    }
  } else if (n.is_array()) {
    for (const auto& item : n.items)
      if (auto r = refuse_repeats(item); !r) return r;
  }
  return {};
}

template <class J>
Node node_from(const J& v) {
  Node n;
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
    case nlohmann::detail::value_t::discarded:
      n.kind = Node::Kind::Null;
      break;
    case nlohmann::detail::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = v.template get<bool>();
      break;
    case nlohmann::detail::value_t::number_integer:
    case nlohmann::detail::value_t::number_unsigned:
    case nlohmann::detail::value_t::number_float:
      n.kind = Node::Kind::Number;
      n.text = v.dump();
      break;
    case nlohmann::detail::value_t::string:
      n.kind = Node::Kind::String;
      n.text = v.template get<std::string>();
      break;
    case nlohmann::detail::value_t::array:
    case nlohmann::detail::value_t::binary:
      n.kind = Node::Kind::Array;
      for (const auto& item : v) n.items.push_back(node_from(item));
      break;
    case nlohmann::detail::value_t::object:
      n.kind = Node::Kind::Object;
      for (auto it = v.begin(); it != v.end(); ++it)
        n.members.push_back(Node::Member{it.key(), {}, node_from(it.value())});
      break;
  }
  return n;
}

// Number text is parsed back by nlohmann so it picks the integer, unsigned or float type itself.
// Repeated keys collapse into one, the last assignment winning.
template <class J>
J value_from(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return J(nullptr);
    case Node::Kind::Bool:
      return J(n.boolean);
    case Node::Kind::Number:
      return J::parse(n.text);
    case Node::Kind::String:
      return J(n.text);
    case Node::Kind::Array: {
      J a = J::array();
      for (const auto& item : n.items) a.push_back(value_from<J>(item));
      return a;
    }
    case Node::Kind::Object: {
      J o = J::object();
      for (const auto& m : n.members) o[m.key] = value_from<J>(m.value);
      return o;
    }
  }
  return J(nullptr);
}

}  // namespace

Result<Node> parse(std::string_view text) {
  return Parser(text).document();
}

Result<Ordered> parse_strict(std::string_view text) {
  auto tree = parse(text);
  if (!tree) return fail(tree.error());
  if (auto r = refuse_repeats(*tree); !r) return fail(r.error());
  return to_ordered(*tree);
}

Node from_value(const Value& value) {
  return node_from(value);
}
Node from_value(const Ordered& value) {
  return node_from(value);
}
Ordered to_ordered(const Node& node) {
  return value_from<Ordered>(node);
}
Value to_value(const Node& node) {
  return value_from<Value>(node);
}

// ---- Record reading ----------------------------------------------------------

std::string ReadError::text() const {
  // The position suffix is added only when some reader filled `at` in.
  return at.known() ? message + position_suffix(at) : message;
}

namespace {

enum class NumberForm { Unsigned, Negative, Float };

// Text with no '.', 'e' or 'E' is integral; from_chars fails on overflow, so
// "18446744073709551616" falls through to Float. "-0" counts as Negative with i = 0.
NumberForm number_form(const std::string& t, std::uint64_t& u, std::int64_t& i) {
  const bool integral = t.find_first_of(".eE") == std::string::npos;
  if (integral) {
    const char* b = t.data();
    const char* e = b + t.size();
    if (t[0] != '-') {
      if (std::from_chars(b, e, u).ec == std::errc()) return NumberForm::Unsigned;
    } else if (std::from_chars(b, e, i).ec == std::errc()) {
      return NumberForm::Negative;
    }
  }
  return NumberForm::Float;  // fractions, exponents and integers too large for 64 bits
}

double as_double(const std::string& t) {
  double d = 0;
  // The text already passed the parser's number grammar.
  std::from_chars(t.data(), t.data() + t.size(), d);
  return d;
}

// Shortest round-trip digits written out without an exponent, always with a
// decimal point: 1.5e3 reads back as "1500.0".
std::string float_text(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::stoi(sci.substr(e + 1));
  std::string sign;
  if (mantissa[0] == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // Worked cases: 12.25 is "1.225e+01", digits "1225", point 2, giving "12.25"; 0.001 is "1e-03",
  // point -2, giving "0.001"; 1.5e3 gives digits "15", point 4, padded to "1500.0".
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return sign + out;
}

// Escapes only quote, backslash, newline, carriage return and tab; every other byte is copied
// unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A number within range is returned; a negative integer or one above U's maximum (70000 for u16)
// is an invalid value; a fraction or exponent, even "1.0", is an invalid type. Either way no
// position is set, so the caller fills it in.
template <class U>
Read<U> read_unsigned(const Node& node, const char* name) {
  if (node.kind != Node::Kind::Number) return std::unexpected(invalid_type(node, name));
  std::uint64_t u = 0;
  std::int64_t i = 0;
  switch (number_form(node.text, u, i)) {
    case NumberForm::Unsigned:
      if (u > std::numeric_limits<U>::max())
        return read_error("invalid value: integer `" + std::to_string(u) + "`, expected " + name);
      return static_cast<U>(u);
    case NumberForm::Negative:
      return read_error("invalid value: integer `" + std::to_string(i) + "`, expected " + name);
    case NumberForm::Float:
      break;
  }
  return std::unexpected(invalid_type(node, name));
}

}  // namespace

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::String:
      return "string " + quoted(node.text);
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
    case Node::Kind::Number: {
      std::uint64_t u = 0;
      std::int64_t i = 0;
      switch (number_form(node.text, u, i)) {
        case NumberForm::Unsigned:
          return "integer `" + std::to_string(u) + "`";
        case NumberForm::Negative:
          return "integer `" + std::to_string(i) + "`";
        case NumberForm::Float:
          // Float text is rewritten through float_text, so "1e2" is described as "floating point
          // `100.0`".
          return "floating point `" + float_text(as_double(node.text)) + "`";
      }
    }
  }
  return "value";
}

ReadError invalid_type(const Node& node, std::string_view expected) {
  return ReadError{"invalid type: " + describe(node) + ", expected " + std::string(expected), {}};
}

Read<std::string> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.text;
}

Read<std::uint64_t> read_u64(const Node& node) {
  return read_unsigned<std::uint64_t>(node, "u64");
}
Read<std::uint32_t> read_u32(const Node& node) {
  return read_unsigned<std::uint32_t>(node, "u32");
}
Read<std::uint16_t> read_u16(const Node& node) {
  return read_unsigned<std::uint16_t>(node, "u16");
}

Read<std::int64_t> read_i64(const Node& node) {
  if (node.kind != Node::Kind::Number) return std::unexpected(invalid_type(node, "i64"));
  std::uint64_t u = 0;
  std::int64_t i = 0;
  switch (number_form(node.text, u, i)) {
    case NumberForm::Unsigned:
      // Unsigned text is accepted only up to the largest int64, 9223372036854775807.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return read_error("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      return static_cast<std::int64_t>(u);
    case NumberForm::Negative:
      return i;
    case NumberForm::Float:
      break;
  }
  return std::unexpected(invalid_type(node, "i64"));
}

Read<double> read_f64(const Node& node) {
  if (node.kind != Node::Kind::Number) return std::unexpected(invalid_type(node, "f64"));
  // Any number is accepted, integer text included: "3" reads as 3.0.
  return as_double(node.text);
}

Read<bool> read_bool(const Node& node) {
  if (node.kind != Node::Kind::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

// Returns the index of the matching name. The message lists the names: two give "`a` or `b`",
// three or more give "one of `a`, `b`, `c`", and one gives "`a`".
Read<std::size_t> read_variant(const Node& node, const std::vector<std::string_view>& names) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "variant identifier"));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == node.text) return k;
  std::string expected;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) expected += names.size() == 2 ? " or " : ", ";
    expected += "`" + std::string(names[k]) + "`";
  }
  return read_error("unknown variant `" + node.text + "`, expected " +
                    (names.size() > 2 ? "one of " : "") + expected);
}

ReadError ObjectReader::missing(std::string_view name) const {
  // node_.end is the object's closing brace, so a missing field is reported where the object ends.
  return ReadError{"missing field `" + std::string(name) + "`", node_.end};
}

}  // namespace json
