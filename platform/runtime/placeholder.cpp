// Placeholder until the runtime lands.
#include "media_runtime.h"
