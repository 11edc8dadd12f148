/*
 * Serves interface files from a table sorted by path. A request path is stripped of its query and
 * fragment, percent-decoded, and tried under several keys found by binary search. The first stream
 * that decompresses fully answers, with a content type taken from its name or its leading bytes.
 * paths and inline_hashes are plain scans over the tables compiled in.
 */
#include "web_assets/web_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "store/base/utf8.h"

namespace web_assets {
namespace {

// Percent-decodes; bytes that are not UTF-8 afterwards are replaced.
std::string percent_decode(std::string_view text) {
  return text::decode_lossy(text::percent_decode(text));
}

// Decodes in rounds. Each round that reports needing more output grows the buffer by four times
// the input size, at least 16384 bytes, and then trims away the part left unwritten. A 1000-byte
// stream grows 16384 bytes per round.
std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    const std::size_t used = out.size();
    out.resize(used + std::max<std::size_t>(stream.size() * 4, 16384));
    std::size_t available_out = out.size() - used;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + used);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  // Trailing bytes after a complete stream also count as damage.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

// lower_bound is only correct when the table is sorted ascending by path, byte-wise. With
// duplicate paths the first one is answered.
const StoredFile* find_key(std::span<const StoredFile> table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const StoredFile& f, std::string_view k) { return f.path < k; });
  if (it == table.end() || it->path != key) return nullptr;
  return &*it;
}

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
  return bytes.substr(0, magic.size()) == magic;
}

}  // namespace

std::optional<File> get(std::span<const StoredFile> table, std::string_view request_path) {
  // For "/docs/?x=1", raw becomes "/docs", then the path "docs", and the keys tried are "/docs",
  // "/docs.html", "/docs/index.html" and finally "/index.html". A bare "/" becomes empty and so
  // asks for "/index.html".
  std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const std::string& key : candidates) {
    const StoredFile* stored = find_key(table, key);
    if (!stored) continue;
    auto bytes = decompress(stored->brotli);
    if (!bytes) continue;  // a damaged stream counts as missing
    File file;
    file.path = key;
    file.content_type = content_type(key, *bytes);
    file.bytes = std::move(*bytes);
    return file;
  }
  return std::nullopt;
}

std::optional<File> get(std::string_view request_path) {
  return get(stored_files(), request_path);
}

std::vector<std::string> paths() {
  std::vector<std::string> all;
  for (const auto& file : stored_files()) all.emplace_back(file.path);
  return all;
}

std::vector<std::string> inline_hashes(std::string_view page_path) {
  std::vector<std::string> sources;
  for (const auto& hash : stored_inline_hashes()) {
    if (hash.page == page_path) sources.emplace_back(hash.source);
  }
  return sources;
}

// The name decides first for pages, scripts and style sheets whatever their bytes. For everything
// else the leading bytes are tested before the name.
std::string content_type(std::string_view path, std::string_view bytes) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
  if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
  if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
  // SVG and JSON are recognised by name only, and only after no byte signature has matched.
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace web_assets
