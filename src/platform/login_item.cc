/*
 * Builds XDG autostart entries: make() quotes the program path and each argument into one Exec
 * line, puts it into a desktop entry text and hands that text to an XdgLoginItem bound to
 * "<name>.desktop" in the folder. That item enables by writing the text durably, disables by
 * removing the file, and counts as enabled while the file exists. Quoting comes in layers:
 * exec_argument wraps the text in double quotes and backslash-escapes the specials, then doubles
 * every backslash, and desktop_exec_argument also doubles "%".
 */
#include "platform/login_item.h"

#include <system_error>

#include "store/base/files.h"
#include "store/base/utf8.h"

namespace platform {

namespace {

// Each `c` in `text` written twice: how key files and field codes escape one.
std::string doubled(std::string_view text, char c) {
  // Example: doubled("a%b", '%') gives "a%%b"; other characters pass through in order.
  std::string out;
  for (char each : text) {
    if (each == c) out.push_back(c);
    out.push_back(each);
  }
  return out;
}

}  // namespace

Result<std::string> exec_argument(std::string_view argument) {
  if (!text::is_valid_utf8(argument)) {
    return fail(std::string("The program path is not valid UTF-8"));
  }
  // Example: the argument a"b becomes "a\"b" here, and the backslash doubling below turns it into
  // "a\\"b".
  std::string quoted = "\"";
  for (char c : argument) {
    // Bytes below 0x20 and DEL fail the whole argument before anything is returned.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(std::string("The program path holds a control character"));
    }
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // Then the string value's own escape.
  return doubled(quoted, '\\');
}

Result<std::string> desktop_exec_argument(std::string_view argument) {
  auto quoted = exec_argument(argument);
  // A failure from exec_argument passes through with its text unchanged.
  if (!quoted) return quoted;
  // A desktop entry also reads "%" as the start of a field code.
  return doubled(*quoted, '%');
}

namespace {

class XdgLoginItem final : public LoginItem {
 public:
  XdgLoginItem(std::filesystem::path file, std::string entry)
      : file_(std::move(file)), entry_(std::move(entry)) {}

  Result<bool> is_enabled() override {
    std::error_code ec;
    // The error_code form keeps a failed check (for example a denied folder) apart from a missing
    // file, so it is not read as "disabled".
    bool exists = std::filesystem::exists(file_, ec);
    if (ec) return fail(ec.message());
    return exists;
  }

  Status enable() override {
    std::error_code ec;
    // Already existing folders are no error here, so enabling twice just rewrites the file.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return fail(files::error_text(ec.value()));
    return files::write_durably(file_, entry_, 0644);
  }

  Status disable() override {
    std::error_code ec;
    // Removing a file that is not there is no error, so disabling an item that is already disabled
    // succeeds.
    std::filesystem::remove(file_, ec);
    if (ec) return fail(files::error_text(ec.value()));
    return {};
  }

 private:
  std::filesystem::path file_;
  std::string entry_;
};

class XdgLoginItems final : public LoginItems {
 public:
  explicit XdgLoginItems(std::filesystem::path folder) : folder_(std::move(folder)) {}

  Result<std::unique_ptr<LoginItem>> make(const LoginItemSpec& spec) override {
    auto program = desktop_exec_argument(spec.program.string());
    if (!program) return fail(program.error());
    std::string exec = *program;
    for (const auto& argument : spec.arguments) {
      auto quoted = desktop_exec_argument(argument);
      if (!quoted) return fail(quoted.error());
      // The program comes first, then each argument after a single space, every one quoted by the
      // same rules.
      exec += " " + *quoted;
    }
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=" +
        spec.name +
        "\n"
        "Exec=" +
        exec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // The file name is the spec's name plus ".desktop" inside the folder given at construction.
    return std::unique_ptr<LoginItem>(
        std::make_unique<XdgLoginItem>(folder_ / (spec.name + ".desktop"), std::move(entry)));
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<LoginItems> make_xdg_login_items(std::filesystem::path folder) {
  return std::make_shared<XdgLoginItems>(std::move(folder));
}

}  // namespace platform
