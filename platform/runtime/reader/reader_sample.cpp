// Only the interface is visible here, so the release stays a virtual call.
#include "media_runtime.h"

void ReleaseSampleBuffer(INSSBuffer* buffer) {
    if (buffer) buffer->Release();
}
