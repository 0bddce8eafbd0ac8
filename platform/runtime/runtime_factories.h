// Factories behind the runtime library's three exported entry points.
#pragma once

#include "media_runtime.h"

HRESULT CreateSyncReader(IWMSyncReader** reader);
HRESULT CreateWriter(IWMWriter** writer);
HRESULT CreateProfileManager(IWMProfileManager** manager);
