/*
 * Turns titles and times into file names and finds a free path for them. file_safe_name is the
 * shared cleaner: source_name feeds it a local title's file stem or a YouTube title, and
 * available_path inserts " (n)" before the extension while a name is taken in the folder.
 */
#include "processor/naming.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "store/base/utf8.h"

namespace processor {
namespace {

constexpr std::size_t kMaxNameBytes = 200;

// A file name split at its last dot; a leading dot does not start an
// extension, so ".mp4" is all stem.
std::pair<std::string_view, std::optional<std::string_view>> split_extension(
    std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The last component of a path text, "." components and trailing slashes
// ignored; nothing for "..".
std::optional<std::string_view> last_component(std::string_view path) {
  // Each slash-separated part is visited, including the empty one after a trailing slash: "a/b/"
  // gives "b", "a/./" gives "a", "/" gives nothing.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

bool is_replaced(char32_t c) {
  // C0 and C1 controls and DEL, then the characters Windows forbids in file names.
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// Pads to two digits; larger numbers keep all theirs, e.g. 123 stays "123".
std::string two_digits(std::uint64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02llu", static_cast<unsigned long long>(n));
  return buffer;
}

}  // namespace

std::string file_safe_name(std::string_view raw_input) {
  const std::string raw = text::decode_lossy(raw_input);
  // Forbidden and control characters become spaces.
  std::string spaced;
  for (std::size_t pos = 0; pos < raw.size();) {
    const char32_t c = text::next_char(raw, pos);
    text::append_utf8(spaced, is_replaced(c) ? U' ' : c);
  }
  // Runs of white space become one space.
  std::string joined;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < spaced.size();) {
    const char32_t c = text::next_char(spaced, pos);
    if (text::is_white_space(c)) {
      // A space is owed only after some text, so leading white space is dropped and one still
      // pending at the end is never written.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    text::append_utf8(joined, c);
  }
  std::string_view name = joined;
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // Nothing left, e.g. from "...", gives "Clip".
  if (name.empty()) return "Clip";
  if (name.size() <= kMaxNameBytes) return std::string(name);
  // Cut before the character that would cross the limit.
  std::size_t end = 0;
  // Keeps whole UTF-8 characters: a 3-byte character starting at byte 199 would end at 202, so the
  // name stops at 199.
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t next = pos;
    text::next_char(name, next);
    if (next > kMaxNameBytes) break;
    end = pos = next;
  }
  return std::string(name.substr(0, end));
}

std::string source_name(const models::CaptureBatch& batch) {
  // A local title is read as a path and cut to its file stem, e.g. "/videos/My Trip.mp4" to "My
  // Trip"; an empty or invalid stem leaves the whole title to be cleaned.
  if (const auto* local = batch.source.local()) {
    const std::string& title = local->title;
    std::string_view raw = title;
    if (auto component = last_component(title)) {
      const auto stem = split_extension(*component).first;
      if (!stem.empty() && text::is_valid_utf8(stem)) raw = stem;
    }
    return file_safe_name(raw);
  }
  const auto* youtube = batch.source.youtube();
  return file_safe_name(youtube && youtube->title ? *youtube->title : "Clip");
}

// Under a minute plain seconds, under an hour m:ss, else h:mm:ss: 125000 gives "2:05", 3725000
// gives "1:02:05".
std::string filename_timestamp(std::uint64_t ms) {
  const std::uint64_t total = ms / 1000;
  if (ms < 60'000) return std::to_string(total);
  if (ms < 3'600'000) return std::to_string(total / 60) + ":" + two_digits(total % 60);
  return std::to_string(total / 3600) + ":" + two_digits(total / 60 % 60) + ":" +
         two_digits(total % 60);
}

std::string compact_timestamp(std::uint64_t ms) {
  const std::uint64_t total = ms / 1000;
  // Under an hour mm-ss, e.g. 42000 gives "00-42"; from an hour on hh-mm-ss.
  if (ms < 3'600'000) return two_digits(total / 60) + "-" + two_digits(total % 60);
  return two_digits(total / 3600) + "-" + two_digits(total / 60 % 60) + "-" +
         two_digits(total % 60);
}

std::filesystem::path available_path(const std::filesystem::path& folder, std::string_view name) {
  auto taken = [](const std::filesystem::path& path) {
    struct stat st {};
    // Anything stat finds at the path, of any kind, counts as taken.
    return ::stat(path.c_str(), &st) == 0;
  };
  const std::filesystem::path first = folder / std::string(name);
  if (!taken(first)) return first;
  auto [stem_view, extension] = split_extension(name);
  std::string stem(stem_view);
  if (stem.empty() || !text::is_valid_utf8(stem)) stem = "Clip";
  // An empty extension, as in "name.", is dropped, giving "name (2)".
  if (extension && (extension->empty() || !text::is_valid_utf8(*extension))) extension.reset();
  // Counts up from 2 until a name is free, e.g. "clip (2).mp4", then "clip (3).mp4".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")";
    if (extension) candidate += "." + std::string(*extension);
    auto path = folder / candidate;
    if (!taken(path)) return path;
  }
}

}  // namespace processor
