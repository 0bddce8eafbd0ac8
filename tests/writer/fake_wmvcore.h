// The hooks of the fake runtime library (see fake_wmvcore.cpp).
#pragma once

#include "media_runtime.h"

extern "C" void FakeWmvcoreSetHooks(WMCreateWriterFn writer, WMCreateProfileManagerFn manager);
