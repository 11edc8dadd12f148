#pragma once
// The product-API client of this installation: token, outbox flusher and
// interface exception reports.
#include "telemetry/api_client.h"
#include "telemetry/context.h"
#include "telemetry/exception_report.h"
#include "telemetry/flusher.h"
#include "telemetry/installation.h"
