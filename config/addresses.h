#pragma once
// Outside addresses and keys of this build. Release builds answer the CMake
// settings; builds with test hooks also accept an environment override that
// points at a loopback address, so tests can run against local fixtures.
#include <string>
#include <vector>

namespace config {

// Product API server, https origin without a trailing slash.
std::string api_base();
// Product website, whose player page the interface frames.
std::string website_origin();
// Origins of the video players the website's player page nests in frames.
std::vector<std::string> player_embed_origins();
// YouTube's thumbnail image host (https origin).
std::string thumbnail_base();
// Public key of the update signatures.
std::string update_pubkey();

// True for an http(s) origin whose host is a 127.x.x.x address, localhost or [::1],
// with an optional port and nothing else.
bool is_loopback_origin(const std::string& origin);

}  // namespace config
