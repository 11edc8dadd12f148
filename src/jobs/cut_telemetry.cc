#include "jobs/cut_telemetry.h"

#include <fmt/format.h>
#include <ctime>
#include <vector>

#include "store/base/utf8.h"

namespace jobs {
namespace {

constexpr std::size_t DIAGNOSTIC_MAX_CHARS = 240;

constexpr const char* MONTHS[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};

std::string_view ordinal_suffix(int day) {
  if (day >= 11 && day <= 13) return "th";
  switch (day % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

// Lines as at line feeds; a carriage return before the feed belongs to the break
// and a final feed starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, word_start = 0;
  bool in_word = false;
  while (pos < line.size()) {
    const std::size_t at = pos;
    const char32_t c = text::next_char(line, pos);
    if (text::is_white_space(c)) {
      if (in_word) words.push_back(line.substr(word_start, at - word_start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  if (in_word) words.push_back(line.substr(word_start));
  return words;
}

}  // namespace

std::string event_time_text(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since_epoch = at.time_since_epoch();
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  const auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return fmt::format("{}.{:02}.{:02}.{:03} {}, {}{} {}, {}", hour12, tm.tm_min, tm.tm_sec, millis,
                     tm.tm_hour < 12 ? "AM" : "PM", tm.tm_mday, ordinal_suffix(tm.tm_mday),
                     MONTHS[tm.tm_mon], tm.tm_year + 1900);
}

json::Value telemetry_event(std::string_view event, std::optional<std::string_view> reason,
                            std::chrono::system_clock::time_point at) {
  json::Value value = json::Value::object();
  value["at_utc"] = event_time_text(at);
  value["event"] = std::string(event);
  if (reason && !reason->empty()) value["reason"] = std::string(*reason);
  return value;
}

std::string safe_diagnostic(std::string_view raw) {
  const std::string decoded = text::decode_lossy(raw);
  const std::vector<std::string_view> lines = split_lines(decoded);
  std::string_view chosen;
  bool found = false;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!text::trim(*it).empty()) {
      chosen = text::trim(*it);
      found = true;
      break;
    }
  }
  if (!found) return "Unknown error";
  std::string joined;
  for (std::string_view word : split_words(chosen)) {
    if (!joined.empty()) joined += ' ';
    if (word.starts_with("http://") || word.starts_with("https://")) {
      joined += "[url]";
    } else {
      joined += word;
    }
  }
  return text::truncate_chars(joined, DIAGNOSTIC_MAX_CHARS);
}

std::string four_decimals(double value) {
  return fmt::format("{:.4f}", value);
}

std::string clip_duration_text(std::uint64_t milliseconds) {
  return fmt::format("{}.{:03}0", milliseconds / 1000, milliseconds % 1000);
}

}  // namespace jobs
