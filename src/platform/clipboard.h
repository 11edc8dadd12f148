#pragma once
// The desktop clipboard: files put there can be pasted into a file manager or
// another application; plain text is read for links.
#include <string>
#include <vector>

#include "store/base/result.h"

namespace platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with these files, in order (main thread).
  // "Could not copy files to the clipboard" when the desktop refuses.
  virtual Status copy_files(const std::vector<std::string>& paths) = 0;
  // The clipboard's plain text, "" when it holds none. Called off the main
  // thread; waits for the desktop's answer.
  virtual Result<std::string> text() = 0;
};

// file:// URIs of absolute paths, every byte outside the unreserved set and
// "/" percent-encoded, so any file name (not UTF-8 included) survives.
std::string file_uri(const std::string& path);

}  // namespace platform
