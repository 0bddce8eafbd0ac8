// Placeholder until the host framework lands.
#include "host_framework.h"
