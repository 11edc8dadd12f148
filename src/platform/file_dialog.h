#pragma once
// The native file and folder chooser the interface opens.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Called on the main thread; returns at once. `done` gets the chosen paths
  // (none when the user cancelled), once, on the main thread.
  virtual void open(const OpenDialogOptions& options,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// Glob patterns of one filter's extensions in both cases ("*.png", "*.PNG"):
// the file systems this runs on tell them apart.
std::vector<std::string> filter_patterns(const FileFilter& filter);

}  // namespace platform
