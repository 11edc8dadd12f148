/*
 * Tells a full disk or an exhausted quota apart from other failures, from an errno value or from
 * free error text, and words the message shown for it. Text matching folds only ASCII capitals, so
 * "No Space Left On Device" matches.
 */
#include "store/base/disk_space.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "store/base/utf8.h"

namespace disk_space {
namespace {

// The system's own words for ENOSPC and EDQUOT, as tools print them.
constexpr std::array<std::string_view, 2> kOutOfSpacePhrases = {
    "no space left on device",
    "disk quota exceeded",
};

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` goes through ascii_lower; the phrase is compared as given, so every phrase in
// kOutOfSpacePhrases must already be lower case.
bool contains_folded(std::string_view text, std::string_view lower_phrase) {
  return !std::ranges::search(text, lower_phrase, {}, ascii_lower).empty();
}

}  // namespace

bool is_out_of_space(int errnum) {
  return errnum == ENOSPC || errnum == EDQUOT;
}

bool says_out_of_space(std::string_view text) {
  return std::ranges::any_of(
      kOutOfSpacePhrases, [&](std::string_view phrase) { return contains_folded(text, phrase); });
}

std::string not_enough_space(const std::filesystem::path& folder) {
  return "Not enough disk space in " + text::decode_lossy(folder.native()) +
         ". Free some space, then retry.";
}

}  // namespace disk_space
