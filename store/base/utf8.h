#pragma once
// UTF-8 and Unicode helpers shared by every module that handles outside text.
#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD the way
// common lossy decoders do (maximal subpart rule).
std::string decode_lossy(std::string_view bytes);

// True for characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space characters. Input must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Keeps at most `max_chars` Unicode scalar values. Input must be valid UTF-8.
std::string truncate_chars(std::string_view s, std::size_t max_chars);

// Number of Unicode scalar values in valid UTF-8.
std::size_t char_count(std::string_view s);

// Decodes one scalar value at `pos` of valid UTF-8 and advances `pos`.
char32_t next_char(std::string_view s, std::size_t& pos);

// The value of one hex digit of either case, or -1.
int hex_digit(char c);

// Decodes %XX escapes (hex digits of either case) into raw bytes; a '%' that
// does not start a complete escape stays as written.
std::string percent_decode(std::string_view s);

// Appends the UTF-8 form of one scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace text
