// A stream's media type as the runtime hands it out: a WM_MEDIA_TYPE followed
// by its format block, in one buffer of the caller's.
#pragma once

#include <vector>

#include "media_runtime.h"

// Reads the media type of props into buffer, sized as the runtime asks. A
// failed size query or read is answered as the runtime answered it; a size
// smaller than WM_MEDIA_TYPE as tooSmall; E_OUTOFMEMORY when the bytes cannot
// be had.
HRESULT ReadMediaType(IWMMediaProps* props, std::vector<BYTE>& buffer, HRESULT tooSmall);

// The same for a stream configuration, through its IWMMediaProps (a
// configuration that answers none: E_NOINTERFACE). With keptProps, that
// interface is handed to the caller in *keptProps, also when the read fails;
// without, it is released.
HRESULT ReadStreamMediaType(IWMStreamConfig* config, std::vector<BYTE>& buffer, HRESULT tooSmall,
                            IWMMediaProps** keptProps = nullptr);

inline WM_MEDIA_TYPE* MediaTypeIn(std::vector<BYTE>& buffer) { return reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data()); }
