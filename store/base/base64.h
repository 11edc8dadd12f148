#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding) as data URLs and signature
// files carry it.
#include <optional>
#include <string>
#include <string_view>

namespace text {

// The bytes, or none when the text is not padded base64 of the standard
// alphabet (white space is not skipped).
std::optional<std::string> base64_decode(std::string_view encoded);

// Padded base64 of the standard alphabet.
std::string base64_encode(std::string_view bytes);

}  // namespace text
