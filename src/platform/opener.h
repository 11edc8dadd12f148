#pragma once
// Handing files and links to the desktop's default applications; never a
// command line.
#include <string>

#include "store/base/result.h"

namespace platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the file with its default application; "Could not open file".
  virtual Status open_file(const std::string& path) = 0;
  // Shows the file selected in the file manager, else opens its folder;
  // "Could not open file".
  virtual Status reveal_file(const std::string& path) = 0;
  // Opens a link with the default handler of its scheme; the desktop's own
  // text when it cannot.
  virtual Status open_uri(const std::string& uri) = 0;
};

}  // namespace platform
