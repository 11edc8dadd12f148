/*
 * Checks, repairs and walks UTF-8 text. valid_sequence is the one strict decoder: is_valid_utf8
 * uses it to accept or reject bytes, and decode_lossy uses it to decide how many bytes one U+FFFD
 * replaces. next_char decodes without checking, so the trimming, counting and truncation helpers
 * built on it expect valid input. append_utf8 encodes a scalar value, and hex_digit serves
 * percent_decode.
 */
#include "store/base/utf8.h"

namespace text {
namespace {

// Length of the valid sequence starting at s[i], or 0 with `bad` = number of
// bytes forming the maximal invalid subpart.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  // An ASCII byte is a complete sequence by itself; `bad` stays 1 for every invalid lead byte.
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because any two-byte sequence they start would be an overlong encoding.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Narrowing only the first continuation byte rules out overlong three-byte forms after E0 and
    // the surrogates after ED.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // After F0 the floor of 90 rules out overlong four-byte forms; after F4 the ceiling of 8F
    // stops at U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes (80–BF) and lead bytes F5 and above are never valid.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Truncated input: for E2 82 at the end, k=1 accepts 82 and sets bad=2, then k=2 runs off the
    // end, so a single U+FFFD covers both bytes.
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad;
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad;
    const std::size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      // These three bytes are U+FFFD in UTF-8.
      out += "\xEF\xBF\xBD";
      // `bad` counts the lead byte plus the continuation bytes that were still
      // acceptable; the offending byte starts the next round.
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Covers the run of spaces from U+2000 to U+200A, which the cases above leave out.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Picks the length from the lead byte alone and masks off the marker bits; for C3 A9,
// (0x03<<6)|0x29 = 0xE9.
char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[k]));
  };
  const char32_t c = b(pos);
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  if (c < 0xE0 && pos + 1 < s.size()) {
    const char32_t r = ((c & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return r;
  }
  if (c < 0xF0 && pos + 2 < s.size()) {
    const char32_t r = ((c & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return r;
  }
  if (pos + 3 < s.size()) {
    const char32_t r = ((c & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) |
                       ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
    pos += 4;
    return r;
  }
  // A sequence cut short by the end of the string jumps `pos` to the end, so every caller's loop
  // still ends.
  pos = s.size();
  return 0xFFFD;
}

// The length follows the value's range: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// else four.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_char(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!is_white_space(next_char(s, p))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string truncate_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0, n = 0;
  // Stops on a character boundary, so multibyte characters are never split; max_chars 0 gives an
  // empty string.
  while (pos < s.size() && n < max_chars) {
    next_char(s, pos);
    ++n;
  }
  return std::string(s.substr(0, pos));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // `i + 2 < s.size()` checks that both digits exist, so a trailing "%4" is copied as written;
    // "%41" becomes the byte 65.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int high = hex_digit(s[i + 1]);
      const int low = hex_digit(s[i + 2]);
      if (high >= 0 && low >= 0) {
        // The byte is not checked, so the output may hold any byte, including invalid UTF-8.
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace text
