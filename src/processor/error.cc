/*
 * Builds ProcessError values from operating-system errors and space shortages. It then answers the
 * questions callers ask of an error: whether it is a passing network fault, whether a lack of
 * space caused it, and what text a failed job shows.
 */
#include "processor/error.h"

#include <cerrno>

#include "store/base/disk_space.h"
#include "store/base/files.h"

namespace processor {

ProcessError ProcessError::io(int errnum) {
  return {Kind::Io, files::error_text(errnum), errnum};
}

ProcessError ProcessError::io(const std::error_code& ec) {
  // Generic and system codes carry an errno, so they get the same text as io(int); codes of other
  // categories keep their own message.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return io(ec.value());
  }
  return {Kind::Io, ec.message(), ec.value()};
}

ProcessError ProcessError::out_of_space(const std::filesystem::path& folder) {
  return {Kind::OutOfSpace, disk_space::not_enough_space(folder), 0};
}

bool ProcessError::network_fault() const {
  switch (kind_) {
    case Kind::Network:
      return true;
    case Kind::Io:
      return errnum_ == ETIMEDOUT || errnum_ == ECONNRESET || errnum_ == ECONNREFUSED ||
             errnum_ == ENETUNREACH || errnum_ == ENETDOWN;
    default:
      return false;
  }
}

bool ProcessError::lacks_space() const {
  switch (kind_) {
    case Kind::OutOfSpace:
      return true;
    case Kind::Io:
      return disk_space::is_out_of_space(errnum_);
    case Kind::Failed:
      // A Failed error carries only a tool's words, so only its text can reveal a space shortage.
      return disk_space::says_out_of_space(text_);
    default:
      return false;
  }
}

ProcessError ProcessError::naming_folder(const std::filesystem::path& folder) const {
  return lacks_space() ? out_of_space(folder) : *this;
}

std::string ProcessError::display() const {
  switch (kind_) {
    case Kind::MissingOutput:
      return "Processor did not report an output file";
    case Kind::Cancelled:
      return "Download cancelled";
    default:
      return text_;
  }
}

}  // namespace processor
