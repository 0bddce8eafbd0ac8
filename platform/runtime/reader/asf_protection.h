// Whether an ASF header says the file's content is encrypted: a Content
// Encryption or an Extended Content Encryption object among its objects.
// Without a licence store, such content never decodes.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

// Reads the header from the start of io and puts io back where it was.
bool HeaderDeclaresEncryption(AVIOContext* io);
