// No text of this build names the parts of the macOS desktop: neither the
// interface files compiled into it nor any string the back end's sources spell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/base/desktop_text.h"
#include "tests/support/temp_dir.h"
#include "web_assets/web_assets.h"

namespace {

// One term to flag. whole_word skips a match with a letter, digit or underscore right before or
// after it, and any_case compares byte by byte through tolower.
struct MacWord {
  std::string_view text;
  bool whole_word;  // "Mac" but not "BlinkMacSystemFont"
  bool any_case;    // "macOS", "yt-dlp_macos"
};

// "macos" and the menu-bar forms match anywhere and in any case, so "yt-dlp_macos" and "The Menu
// Bar" are caught; the capitalised words need exact case and a whole word, so "iMac", "Docker" and
// lowercase "-apple-system" pass.
constexpr MacWord kMacWords[] = {
    {"macos", false, true},    {"Mac", true, false},      {"Finder", true, false},
    {"menu bar", false, true}, {"menu-bar", false, true}, {"Dock", true, false},
    {"Apple", true, false},
};

// Hyphens, spaces and apostrophes are not word characters, so "Mac's" still counts as the whole
// word "Mac". The cast keeps isalnum defined for bytes above 127.
bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// std::ranges::equal also fails on unequal lengths, but callers always pass two views of the same
// length.
bool same_text(std::string_view a, std::string_view b, bool any_case) {
  if (!any_case) return a == b;
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Each Mac word in `text`, with a little of the text around it.
std::vector<std::string> mac_words_in(std::string_view text) {
  std::vector<std::string> found;
  for (const MacWord& word : kMacWords) {
    const std::size_t n = word.text.size();
    // Every start position is tried, so each occurrence is its own hit. The `at + n <= size` form
    // cannot underflow when the text is shorter than the word.
    for (std::size_t at = 0; at + n <= text.size(); ++at) {
      if (!same_text(text.substr(at, n), word.text, word.any_case)) continue;
      if (word.whole_word && ((at > 0 && word_char(text[at - 1])) ||
                              (at + n < text.size() && word_char(text[at + n])))) {
        continue;
      }
      // The context is up to 40 bytes on each side. substr clamps past the end; for example, a hit
      // of length 3 at offset 10 gives from 0 and a count of 53.
      const std::size_t from = at < 40 ? 0 : at - 40;
      found.push_back(std::string(text.substr(from, at - from + n + 40)));
    }
  }
  return found;
}

// Where the list of font families that starts at `at` ends: names bare or
// quoted, separated by commas, maybe inside var(--name, ...).
std::size_t font_list_end(std::string_view text, std::size_t at) {
  const auto skip_spaces = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  // Counts the var( groups whose closing parenthesis is still due, so only that many ')' are
  // consumed later.
  int open_vars = 0;
  while (at < text.size()) {
    skip_spaces();
    // Everything from var( up to the first comma is skipped as the variable's name, and the
    // fallback list after it is read as families. With no comma, the list ends at var(.
    if (text.substr(at, 4) == "var(") {
      const std::size_t comma = text.find(',', at);
      if (comma == std::string_view::npos) return at;
      at = comma + 1;
      ++open_vars;
      continue;
    }
    const std::size_t name = at;
    // A quoted name runs to the next identical quote. An unclosed quote ends the list where the
    // quote starts.
    if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
      const std::size_t close = text.find(text[at], at + 1);
      if (close == std::string_view::npos) return name;
      at = close + 1;
    } else {
      while (at < text.size() && (word_char(text[at]) || text[at] == '-' || text[at] == ' ')) ++at;
      // Nothing was read, as at ';' or '}', so the list ends here.
      if (at == name) return at;
    }
    skip_spaces();
    while (open_vars > 0 && at < text.size() && text[at] == ')') {
      --open_vars;
      ++at;
      skip_spaces();
    }
    // Anything but a comma after a name ends the list. For `x,"A B";color`, it stops at ';'.
    if (at >= text.size() || text[at] != ',') return at;
    ++at;
  }
  return at;
}

// Font stacks name font families, not words anyone reads; the style sheets of
// the interface's libraries list the Apple emoji font for other systems.
std::string without_font_stacks(std::string text) {
  constexpr std::string_view kProperty = "font-family:";
  // Each later search starts past the property text, which is kept; only the families after the
  // colon are erased.
  for (std::size_t at = text.find(kProperty); at != std::string::npos;
       at = text.find(kProperty, at + kProperty.size())) {
    const std::size_t from = at + kProperty.size();
    text.erase(from, font_list_end(text, from) - from);
  }
  return text;
}

// The string literals of a C++ source (comments skipped, raw strings read).
std::vector<std::string> string_literals(std::string_view code) {
  std::vector<std::string> literals;
  std::size_t i = 0;
  while (i < code.size()) {
    // The newline itself is stepped over by the final else branch. An unterminated block comment
    // or raw string ends the whole scan.
    if (code.substr(i, 2) == "//") {
      i = code.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (code.substr(i, 2) == "/*") {
      i = code.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
    } else if (code[i] == 'R' && code.substr(i + 1, 1) == "\"" &&
               (i == 0 || !word_char(code[i - 1]) || code[i - 1] == '8' || code[i - 1] == 'u' ||
                code[i - 1] == 'U' || code[i - 1] == 'L')) {
      const std::size_t open = code.find('(', i + 2);
      if (open == std::string_view::npos) break;
      // The closing sequence repeats the delimiter. For R"d(four)d" it is )d".
      const std::string close = ")" + std::string(code.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = code.find(close, open + 1);
      if (end == std::string_view::npos) break;
      // Raw contents are kept exactly, with no escapes resolved.
      literals.emplace_back(code.substr(open + 1, end - open - 1));
      i = end + close.size();
    } else if (code[i] == '"' || (code[i] == '\'' && (i == 0 || !word_char(code[i - 1])))) {
      // A quote after a digit or letter is a digit separator, not a character.
      const char quote = code[i];
      std::string text;
      for (++i; i < code.size() && code[i] != quote; ++i) {
        // A backslash is dropped and the character after it is kept, so the source text one\"two
        // yields one"two.
        if (code[i] == '\\' && i + 1 < code.size()) ++i;
        text += code[i];
      }
      ++i;
      // Character literals are read only so their quotes do not open a string; their contents are
      // thrown away.
      if (quote == '"') literals.push_back(std::move(text));
    } else {
      ++i;
    }
  }
  return literals;
}

TEST(DesktopWords, TheRuleFindsMacWordsAndOnlyThem) {
  const struct {
    std::string_view text;
    std::size_t hits;
  } cases[] = {
      {"Reveal in Finder", 1},
      {"Choose how Mivra runs on your Mac.", 1},
      {"Mac's own", 1},
      {"allow macOS access", 1},
      {"Resources/yt-dlp/yt-dlp_macos", 1},
      {"Keep Mivra in the menu bar", 1},
      {"The Menu Bar icon", 1},
      {"The menu-bar icon", 1},
      {"Keep it in the Dock", 1},
      {"Apple Color Emoji", 1},
      {"Show in folder", 0},
      {"Keep Mivra in the system tray", 0},
      {"BlinkMacSystemFont, -apple-system, applewebkit/, iMac, Docker, Pathfinder", 0},
  };
  // The last case holds only near misses: the terms inside longer words or in another case.
  for (const auto& c : cases) EXPECT_EQ(mac_words_in(c.text).size(), c.hits) << c.text;

  // Only the family names go; the property name and the rules after it stay.
  EXPECT_EQ(without_font_stacks("a{font-family:x,\"Apple Color Emoji\";color:red}"),
            "a{font-family:;color:red}");
  EXPECT_EQ(without_font_stacks(R"(b{font-family:ui-sans-serif,Apple Color Emoji}c{})"),
            "b{font-family:}c{}");
  EXPECT_EQ(
      without_font_stacks("h{font-family:var(--f,-apple-system, \"Apple Color Emoji\", Noto);x:1}"),
      "h{font-family:;x:1}");
  // Only the font list goes: text after it is still read.
  EXPECT_EQ(mac_words_in(without_font_stacks("a{font-family:Apple Color Emoji}Apple")).size(), 1u);
  // The list stops at the quote after "sans", so the label text after it is still scanned and
  // gives one hit.
  EXPECT_EQ(
      mac_words_in(without_font_stacks(R"(s="font-family:sans",label:"Reveal in Finder")")).size(),
      1u);

  // The sample checks that comments are skipped, that the character literal '"' opens no string,
  // that 1'000 opens no character literal, that escapes are resolved, and that raw strings with
  // and without u8 are read.
  EXPECT_EQ(string_literals(R"x(// "Finder"
/* "Dock" */ auto a = "one\"two"; char q = '"'; int n = 1'000; auto b = R"(three "x")";
auto c = u8R"d(four)d";)x"),
            (std::vector<std::string>{"one\"two", "three \"x\"", "four"}));
}

TEST(DesktopWords, TheInterfaceFilesUseTheLinuxDesktopsWords) {
  std::vector<std::string> scanned;
  for (const auto& path : web_assets::paths()) {
    const auto file = web_assets::get(path);
    ASSERT_TRUE(file) << path;
    // Pictures and fonts hold no words.
    if (!file->content_type.starts_with("text/")) continue;
    // The types seen are kept so that the check below fails if no page, script or style sheet was
    // scanned at all.
    scanned.push_back(file->content_type);
    for (const auto& hit : mac_words_in(without_font_stacks(file->bytes))) {
      ADD_FAILURE() << path << ": " << hit;
    }
  }
  for (const std::string type : {"text/html", "text/javascript", "text/css"}) {
    EXPECT_NE(std::ranges::find(scanned, type), scanned.end()) << type;
  }
}

// Only string literals are checked, so comments and identifiers in the sources may name the Mac
// desktop.
TEST(DesktopWords, TheBackEndsTextsUseTheLinuxDesktopsWords) {
  const std::filesystem::path root = MIVRA_SOURCE_DIR;
  std::vector<std::string> seen;
  for (const char* folder : {"src", "store", "config"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cc" && ext != ".h" && ext != ".in")) continue;
      for (auto& literal : string_literals(test_support::read_file(entry.path()))) {
        for (const auto& hit : mac_words_in(literal)) {
          ADD_FAILURE() << std::filesystem::relative(entry.path(), root).string() << ": " << hit;
        }
        seen.push_back(std::move(literal));
      }
    }
  }
  // The walk reached the table of desktop texts.
  EXPECT_NE(std::ranges::find(seen, desktop_text::kWaitingForFolderAccess), seen.end());
  // Finding both texts among the literals shows the walk reached the file that spells them.
  EXPECT_NE(std::ranges::find(seen, desktop_text::kTrayIconMissing), seen.end());
}

}  // namespace
