#pragma once
// The exact re-encode of a fast-path video cut. The desktop build this was
// designed for decodes and encodes in hardware (VideoToolbox); on Linux the
// same step is a software libx264 encode and AV1 is never hardware decoded.
#include <string>
#include <vector>

namespace processor::exact_encode {

// The encoder that runs, as the log names it.
std::string video_encoder_name();

// Arguments placed before an input's "-i" to decode it in hardware (none here).
std::vector<std::string> hardware_decode_args();

// The video encoder arguments of the exact re-encode (after the "-map"s,
// before "-pix_fmt").
std::vector<std::string> video_encoder_args();

// Whether AV1 video can be decoded in hardware, asked before a stream copy.
bool hardware_av1_decode();

}  // namespace processor::exact_encode
