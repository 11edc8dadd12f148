/*
 * Turns a raw link into a Url by hand: parse drops surrounding controls and inner tabs and line
 * breaks, reads the scheme, cuts off the fragment and then the query, splits the authority into
 * user info, host and port, and normalizes the path. Hosts of special schemes go through
 * parse_host. It percent-decodes, checks UTF-8, maps the name to ASCII through libidn2, rejects
 * forbidden characters and rewrites a numeric-looking name as dotted IPv4. Bracketed hosts go
 * through inet_pton and inet_ntop. Every helper is a pure function over string views, and a
 * failure at any step gives nullopt, never a partial Url.
 */
#include "processor/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "store/base/utf8.h"

namespace processor::url {
namespace {

// These tests cover ASCII only and ignore the C locale, so no byte of a UTF-8 sequence counts as a
// letter or digit.
bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return text::hex_digit(c) >= 0;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A special scheme always gets an authority and a resolved path, reads a backslash as a slash, and
// sends its host through parse_host.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A port equal to this default is dropped by parse. For file and non-special schemes the result is
// nullopt, which equals no number, so every explicit port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Used alone for opaque hosts of non-special schemes, which are never decoded.
bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Checked after percent-decoding and IDNA mapping, so an encoded "%2F" that decodes to '/' is
// refused here.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One IPv4 part: decimal, 0x hex or leading-zero octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "0" alone stays decimal because octal needs two characters; "00" becomes octal "0".
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  // Only "0x" or "0X" with no digits gets here, and it counts as 0.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (base == 16 && is_hex(c)) {
      digit = text::hex_digit(c);
    } else if (is_digit(c) && c - '0' < base) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // parse_ipv4 never accepts a value above 2^32-1, so this cap changes no result. It stops long
    // digit runs from wrapping the 64-bit value.
    if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid form
  }
  return value;
}

// Always returns at least one part: "" gives {""}, "a..b" gives "a", "", "b", and a trailing
// separator gives a trailing empty part, so callers may use back() freely.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    parts.push_back(
        s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// "example.1." splits into "example", "1", "", then drops the empty part and finds "1", so it
// returns true. "." leaves one empty label and returns false.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x') {
    // all_of over an empty range is true, so a bare "0x" label counts as a number, matching
    // ipv4_number's value of 0 for it.
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  // Only one trailing empty part is dropped. In "1..2" the empty middle part reaches ipv4_number
  // and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t rest_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (1ull << rest_bits)) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  // The copy supplies the NUL terminator that inet_pton needs, which a string_view does not
  // guarantee.
  const std::string text(inside);
  unsigned char bytes[16];
  // Going through the 16 bytes and back gives one canonical text per address, so "[0:0::1]" and
  // "[::1]" come out the same.
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::nullopt;
  char out[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, bytes, out, sizeof out)) return std::nullopt;
  return "[" + std::string(out) + "]";
}

// Pure ASCII with no "xn--" label is only lower-cased, without calling idn2. Non-ASCII names, and
// ASCII names holding a punycode label, go through idn2_to_ascii_8z with nontransitional
// processing and NFC input normalization.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string lowered;
  if (ascii) {
    for (char c : domain) lowered += lower(c);
    bool punycode = false;
    // Tested on the lowered copy, so "XN--" labels are caught too.
    for (auto label : split(lowered, '.')) punycode |= label.starts_with("xn--");
    if (!punycode) return lowered;
  }
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // out is freed on the failure path too, since a failing call may still have set it.
  if (rc != IDN2_OK || out == nullptr) {
    std::free(out);
    return std::nullopt;
  }
  std::string result(out);
  std::free(out);
  for (char& c : result) c = lower(c);
  return result;
}

// "/a/b/../c/." splits into a, b, .., c and ".". The ".." pops b, and the final "." adds an empty
// segment, giving "/a/c/" with its trailing slash kept.
std::string resolve_dots(std::string_view path, bool special) {
  std::vector<std::string> segments;
  std::string_view rest = path;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  auto parts = split(rest, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string lowered;
    // The lowered copy serves only to match "%2E" in either case; kept segments keep their
    // original case.
    for (char c : parts[i]) lowered += lower(c);
    const bool last = i + 1 == parts.size();
    if (lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (lowered == "." || lowered == "%2e") {
      if (last) segments.emplace_back();
    } else {
      segments.emplace_back(parts[i]);
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  if (out.empty() && special) out = "/";
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input) {
  // Only the text between the brackets goes to the IPv6 parser; "[" or "[]" fails there or on the
  // closing-bracket test.
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Decoding comes first, so percent-encoded UTF-8 is mapped by IDNA like literal text, and bytes
  // that decode to invalid UTF-8 are refused.
  const std::string decoded = text::percent_decode(input);
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  auto ascii = domain_to_ascii(decoded);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_char(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks
  // anywhere are ignored.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  if (input.empty() || !is_alpha(input[0])) return std::nullopt;
  std::size_t i = 0;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.')) {
    url.scheme += lower(input[i]);
    ++i;
  }
  // Input with no colon after the scheme characters is refused. "localhost:8080" does parse, with
  // scheme "localhost" and the path "8080" kept as written.
  if (i >= input.size() || input[i] != ':') return std::nullopt;
  ++i;
  std::string_view rest = std::string_view(input).substr(i);
  const bool special = is_special(url.scheme);

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  // Fragment and query come off the end first.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  if (special) {
    // "https:host", "https:\\host" and "https:///host" all reach the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    has_authority = true;
  }

  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    // The last '@' splits, so "a@b@host" gives the user info "a@b" and the host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      // Only the first colon splits user from password, so a password may hold colons.
      const auto colon = userinfo.find(':');
      url.username = std::string(userinfo.substr(0, colon));
      if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::nullopt;
    }
    // The port follows the last ":" outside an IPv6 bracket.
    std::string_view host_text = authority;
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    // The scan stops at the first colon outside brackets. In "[::1]:8080" the colons inside are
    // skipped, and in "host:1:2" the port text "1:2" then fails the digit test.
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      if (authority[k] == ']') in_brackets = false;
      if (authority[k] == ':' && !in_brackets) {
        colon = k;
        break;
      }
    }
    if (colon != std::string_view::npos) {
      host_text = authority.substr(0, colon);
      const std::string_view port_text = authority.substr(colon + 1);
      // "host:" with nothing after the colon means no port.
      if (!port_text.empty()) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
        std::uint64_t port = 0;
        for (char c : port_text) {
          port = port * 10 + static_cast<std::uint64_t>(c - '0');
          // Checked after each digit, so no digit run can overflow. "65536" fails, and "0080"
          // reads as 80.
          if (port > 65535) return std::nullopt;
        }
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
      }
      // This test runs only when a colon was found. An empty host with no colon is judged by the
      // scheme branches below.
      if (host_text.empty()) return std::nullopt;
    }
    if (url.scheme == "file") {
      if (host_text.empty()) {
        url.host = "";
      } else {
        auto host = parse_host(host_text);
        if (!host) return std::nullopt;
        // "localhost" in a file link counts as no host.
        url.host = *host == "localhost" ? "" : *host;
      }
    } else if (special) {
      if (host_text.empty()) return std::nullopt;
      auto host = parse_host(host_text);
      if (!host) return std::nullopt;
      url.host = *host;
    } else {
      // Opaque host: kept as written, but never with a forbidden character.
      for (unsigned char c : host_text) {
        if (is_forbidden_host_char(c)) return std::nullopt;
      }
      url.host = std::string(host_text);
    }
  }

  std::string path(rest);
  // Backslashes in the path read as slashes for special schemes, as in the authority.
  if (special) std::replace(path.begin(), path.end(), '\\', '/');
  url.path =
      (special || has_authority || path.starts_with('/')) ? resolve_dots(path, special) : path;
  return url;
}

}  // namespace processor::url
