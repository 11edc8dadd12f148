/*
 * The exact re-encode is a libx264 software encode at the veryfast preset with CRF 18, with no
 * hardware decode arguments and no hardware AV1 decoding.
 */
#include "processor/exact_encode.h"

namespace processor::exact_encode {
namespace {

constexpr const char* kVideoEncoder = "libx264";

}  // namespace

std::string video_encoder_name() {
  return std::string(kVideoEncoder) + " software encoder";
}

std::vector<std::string> hardware_decode_args() {
  return {};
}

std::vector<std::string> video_encoder_args() {
  return {"-c:v", kVideoEncoder, "-preset", "veryfast", "-crf", "18"};
}

bool hardware_av1_decode() {
  return false;
}

}  // namespace processor::exact_encode
