#pragma once
// The queue's own crash points share the processor's kill switch (one
// MIVRA_CRASH_AT names one point of either).
#include "processor/crash_points.h"

namespace jobs {

using processor::crash_point;

}  // namespace jobs
