#pragma once
// Reading links the way browsers do (the WHATWG URL rules), so that the host we
// judge is the host a browser would contact: backslashes count as slashes in
// http(s) links, user info before "@" is not the host, percent-encoded and
// full-width hosts are decoded and mapped to ASCII, upper case is folded.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace processor::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // ASCII, lower case; IPv6 in brackets
  std::optional<std::uint16_t> port;
  // The path with "\" read as "/" (special schemes) and "." / ".." segments
  // resolved; otherwise as written.
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
};

// Parses an absolute link; nothing when it does not parse.
std::optional<Url> parse(std::string_view input);

// The host parser alone: the ASCII host for a special scheme's authority text
// (percent-decoding, IDNA mapping, IPv4 / IPv6 forms), nothing on failure.
std::optional<std::string> parse_host(std::string_view input);

}  // namespace processor::url
