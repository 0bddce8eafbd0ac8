// Metadata keys between three vocabularies: FFmpeg's common names (used inside
// the converter), the host keys that the module's reader produces, and the
// host keys that the module's writer reads.
#pragma once

#include <string>

#include "media_types.h"

namespace xwmvapp {

// The writer key for a key a user typed (a writer key or a common alias such
// as "artist"); empty when the key means nothing to the writer.
std::string writerKeyFor(const std::string& key);
std::string writerKeyList();

// Common names to the writer's keys; keys the writer has no place for are
// dropped, and the first value for a writer key wins.
Metadata toWriterKeys(const Metadata& common);
// Writer keys (as --meta gives them) to common names.
Metadata writerToCommon(const Metadata& writer);
// A key of the module's reader to the common name.
std::string readerKeyToCommon(const std::string& key);

// Sets key to value in list, replacing an earlier value of the same key.
void setMetadata(Metadata& list, const std::string& key, const std::string& value);

}  // namespace xwmvapp
