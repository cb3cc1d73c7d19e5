// Placeholder, replaced by the settings store implementation.
#include "velloq/config.h"
