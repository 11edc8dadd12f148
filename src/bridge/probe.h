#pragma once
// Start-up's question when the bridge port is taken: is it another Mivra?
#include <chrono>
#include <cstdint>

namespace bridge {

inline constexpr std::chrono::milliseconds kProbeTimeout{300};

inline constexpr const char* kAlreadyOpen =
    "Mivra is already open. Close the other copy and try again.";
inline constexpr const char* kPortInUse =
    "Mivra's connection port is already in use. Close the app using it and try again.";

// Asks 127.0.0.1:`port` for GET /health, bounded by kProbeTimeout for the
// connection and for each read and write; true when Mivra answers.
bool mivra_answers(std::uint16_t port);

}  // namespace bridge
