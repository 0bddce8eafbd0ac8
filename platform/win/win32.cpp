// Placeholder until the Windows stand-in lands.
#include "win32.h"
