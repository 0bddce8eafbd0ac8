// The GUIDs of the ASF objects and fields the writer's muxer writes.
#pragma once

#include "media_runtime.h"

namespace asf {

// Top-level objects.
extern const GUID kHeaderObject;
// Build writes only this object's header; its size field already covers the packets that follow.
extern const GUID kDataObject;
// One for each video stream, or a single empty one when only audio is indexed.
extern const GUID kSimpleIndexObject;
extern const GUID kIndexObject;
// Header objects.
extern const GUID kFilePropertiesObject;
extern const GUID kStreamPropertiesObject;
extern const GUID kHeaderExtensionObject;
extern const GUID kCodecListObject;
extern const GUID kContentDescriptionObject;
extern const GUID kExtendedContentDescriptionObject;
extern const GUID kStreamBitratePropertiesObject;
// Header extension objects.
extern const GUID kExtendedStreamPropertiesObject;
extern const GUID kLanguageListObject;
extern const GUID kCompatibilityObject;
extern const GUID kMetadataObject;
extern const GUID kMetadataLibraryObject;
extern const GUID kPaddingObject;
extern const GUID kIndexParametersObject;
// Takes the place of kIndexParametersObject when no stream is indexed.
extern const GUID kIndexParametersPlaceholderObject;
// Fields.
extern const GUID kHeaderExtensionReserved;
extern const GUID kCodecListReserved;
extern const GUID kAudioMedia;
extern const GUID kVideoMedia;
// The error correction type of audio streams; video streams name kNoErrorCorrection.
extern const GUID kAudioSpread;
extern const GUID kNoErrorCorrection;
// Declared for video streams only, with two bytes of data in each payload.
extern const GUID kPayloadExtensionSampleDuration;

}  // namespace asf
