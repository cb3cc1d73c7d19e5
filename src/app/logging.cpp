// Placeholder, replaced by the logging implementation.
#include "app/logging.h"
