#pragma once
// The processor's one error type. Its display text is what a failed job shows;
// its kind, the one Result's errors carry too, is what decisions read.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "store/base/result.h"

namespace processor {

class ProcessError {
 public:
  using Kind = ErrorKind;

  // A ready-to-show sentence (validation, publish refusals).
  static ProcessError message(std::string text) { return {Kind::Message, std::move(text), 0}; }
  // An operating-system error, shown in the system's own words.
  static ProcessError io(int errnum);
  static ProcessError io(const std::error_code& ec);
  // A tool's failure text or another failure sentence, shown unchanged.
  static ProcessError failed(std::string text) { return {Kind::Failed, std::move(text), 0}; }
  static ProcessError missing_output() { return {Kind::MissingOutput, {}, 0}; }
  static ProcessError cancelled() { return {Kind::Cancelled, {}, 0}; }
  // A passing network fault (a time-out, a refused or reset connection, a
  // failed look-up, HTTP 429 or 5xx): the job is tried again later.
  static ProcessError network(std::string text) { return {Kind::Network, std::move(text), 0}; }
  // The media servers refused the resolved links: resolve them anew.
  static ProcessError links_refused(std::string text) {
    return {Kind::LinksRefused, std::move(text), 0};
  }
  // A transfer ended before all its bytes came.
  static ProcessError incomplete(std::string text) {
    return {Kind::Incomplete, std::move(text), 0};
  }
  // The folder the user chose ran out of space (or quota).
  static ProcessError out_of_space(const std::filesystem::path& folder);

  Kind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  // A passing network fault: the producer said so, or the system's error
  // number is a timed-out, refused or reset connection or an unreachable or
  // downed network.
  bool network_fault() const;
  // The errno of an Io error, 0 otherwise.
  int os_error() const { return errnum_; }
  std::string display() const;

  // True when a full disk or an exhausted quota caused this failure: the
  // system's error number or the tool's words say so.
  bool lacks_space() const;
  // This failure as a job shows it: a lack of space names `folder`, the output
  // folder as the user chose it; anything else stays as it is.
  ProcessError naming_folder(const std::filesystem::path& folder) const;

  bool operator==(const ProcessError&) const = default;

 private:
  ProcessError(Kind kind, std::string text, int errnum)
      : kind_(kind), text_(std::move(text)), errnum_(errnum) {}
  Kind kind_;
  std::string text_;
  int errnum_;
};

template <class T>
using ProcessResult = std::expected<T, ProcessError>;
using ProcessStatus = ProcessResult<void>;

inline std::unexpected<ProcessError> process_fail(ProcessError error) {
  return std::unexpected<ProcessError>(std::move(error));
}

}  // namespace processor
