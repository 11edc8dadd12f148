#include "processor/exact_encode.h"

namespace processor::exact_encode {

std::vector<std::string> hardware_decode_args() {
  return {};
}

std::vector<std::string> video_encoder_args() {
  return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"};
}

bool hardware_av1_decode() {
  return false;
}

}  // namespace processor::exact_encode
