// The module's entry point and its registration with the host.
#pragma once

#include "export.h"
#include "host_framework.h"

extern "C" XWMV_EXPORT int plugin_open(host::PluginRecord* record);
int plugin_close(host::PluginRecord* record);

// The null URL protocol "NONE": stores nothing and delivers nothing.
extern host::URLProtocol g_noneProtocol;
