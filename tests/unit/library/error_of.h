#pragma once
// The error text of a result, or "" when it succeeded: compares in one line.
#include <string>

#include "store/base/result.h"

namespace library_test {

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : std::string(result.error());
}

}  // namespace library_test
