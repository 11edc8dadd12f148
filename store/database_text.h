#pragma once
// JSON text kept in the store's rows.
#include <string>
#include <string_view>

#include "store/base/json.h"
#include "store/base/result.h"

namespace database {

// Compact canonical text (keys in ascending byte order), so a value read back
// and written again gives the same bytes.
inline std::string write_json(const json::Value& value) {
  return json::write_canonical(value);
}

// Reads stored text back into a value, or the reader's message.
inline Result<json::Value> read_json(std::string_view text) {
  Result<json::Node> node = json::parse(text);
  if (!node) return fail(node.error());
  return json::to_value(*node);
}

}  // namespace database
