#include "processor/error.h"

#include "store/base/files.h"

namespace processor {

ProcessError ProcessError::io(int errnum) {
  return {Kind::Io, files::error_text(errnum), errnum};
}

ProcessError ProcessError::io(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return io(ec.value());
  }
  return {Kind::Io, ec.message(), ec.value()};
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
