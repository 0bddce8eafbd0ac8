// A decoder of one input file: the module's input format with the host's
// pass-through decoders, or today's FFmpeg.
#pragma once

#include "media_types.h"

namespace xwmvapp {

class MediaSource {
public:
    virtual ~MediaSource() = default;
    virtual const SourceInfo& info() const = 0;
    // Positions reading at the first media at or after timeUs (input time).
    virtual void seek(int64_t timeUs) = 0;
    // The next decoded item in presentation order; false at the end.
    virtual bool next(MediaItem& item) = 0;
    // Stops decoding a stream the output has no place for: no more items of
    // that kind come. info() still describes it. Only before the first next().
    virtual void skip(MediaItem::Kind kind) = 0;
};

}  // namespace xwmvapp
