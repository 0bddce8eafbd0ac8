// Placeholder until the plug-in frame lands.
#include "host_framework.h"
