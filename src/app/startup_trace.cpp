// Placeholder, replaced by the start-up map trace.
#include "app/logging.h"
