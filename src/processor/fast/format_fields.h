#pragma once
// Reading the members of one format record of the resolver.
#include <optional>
#include <string>

#include "store/base/json.h"

namespace processor::fast {

// The member as text; none when the record is not an object or the member is
// missing or not text.
inline std::optional<std::string> text_at(const json::Value& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace processor::fast
