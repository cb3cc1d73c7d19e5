// Placeholder, replaced by the TLS readiness probe.
#include "velloq/config.h"
