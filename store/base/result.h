#pragma once
// Every operation answers with its value or an error: one ready-to-show
// sentence, and beside it the kind that callers decide on.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

// What a caller may act on. Decisions (retry, fall back, not found) read the
// kind; the sentence is only shown, logged or stored.
enum class ErrorKind : std::uint8_t {
  Message,        // a sentence for the user, nothing to act on
  Io,             // an operating-system error; its number goes beside it
  Failed,         // a tool's failure text or another failure sentence
  MissingOutput,  // the processor reported no output file
  Cancelled,      // the user or the shutdown stopped the work
  OutOfSpace,     // a full disk or an exhausted quota
  NotFound,       // the record asked for does not exist
  Network,        // a passing network fault: worth trying again later
  LinksRefused,   // the media servers refused the resolved links
  Incomplete,     // a transfer ended before all its bytes came
  Unplayable,     // the file holds nothing to play
};

// The sentence is the error's string value, so showing, logging and comparing
// it stay plain string work; the kind goes beside it.
class Error : public std::string {
 public:
  // A bare sentence is a Message: nothing to act on.
  Error(std::string sentence, ErrorKind kind = ErrorKind::Message)
      : std::string(std::move(sentence)), kind_(kind) {}
  Error(const char* sentence) : Error(std::string(sentence)) {}

  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

// An operation with nothing to return.
using Status = Result<void>;

// A sentence alone is a Message; an error passed on keeps its kind.
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

inline std::unexpected<Error> fail(std::string message, ErrorKind kind) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}
