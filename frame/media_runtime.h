// The Windows Media Format runtime as the module sees it: interfaces, identifiers,
// structures, enumerations and result codes. The runtime library (wmvcore.dll,
// libwmvcore.so here) implements the interfaces; the module implements IStream,
// IWMWriterFileSink3 and INSSBuffer for it.
#pragma once

#include "win32.h"

// ---- Result codes ----------------------------------------------------------
#define NS_E_NO_MORE_SAMPLES ((HRESULT)0xC00D0BCF)
// These codes have the top bit set, so as signed 32-bit HRESULT values they are negative and the
// usual FAILED test is true for them. Code that treats one of them as an ordinary outcome has to
// compare for it before the general failure test.
#define NS_E_VIDEO_CODEC_NOT_INSTALLED ((HRESULT)0xC00D0BC4)
#define NS_E_AUDIO_CODEC_NOT_INSTALLED ((HRESULT)0xC00D0BC2)
#define NS_E_INVALID_OUTPUT_FORMAT ((HRESULT)0xC00D0BBB)
#define NS_E_VIDEO_CODEC_ERROR ((HRESULT)0xC00D0BC5)
#define NS_E_AUDIO_CODEC_ERROR ((HRESULT)0xC00D0BC3)
#define NS_E_INVALID_INPUT_FORMAT ((HRESULT)0xC00D0BB8)
// The file's content is encrypted (DRM) and no licence opens it.
#define NS_E_PROTECTED_CONTENT ((HRESULT)0xC00D0BBD)
#define NS_E_INVALID_REQUEST ((HRESULT)0xC00D002B)
#define NS_E_INVALID_DATA ((HRESULT)0xC00D002F)
#define NS_E_UNRECOGNIZED_STREAM_TYPE ((HRESULT)0xC00D0022)
#define NS_E_INVALID_STREAM ((HRESULT)0xC00D0BD0)
#define NS_E_INVALID_INPUT_STREAM ((HRESULT)0xC00D0BD9)
#define NS_E_SDK_BUFFERTOOSMALL ((HRESULT)0xC00D0BD3)
#define NS_E_NOT_CONFIGURED ((HRESULT)0xC00D0BBA)
#define NS_E_FILE_READ ((HRESULT)0xC00D001C)
#define NS_E_FILE_WRITE ((HRESULT)0xC00D001D)
// A header attribute lookup gives this when the file does not carry the attribute, so for optional
// metadata it means absent rather than a broken file.
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0)

// ---- Enumerations ----------------------------------------------------------
enum WMT_STREAM_SELECTION { WMT_OFF = 0, WMT_CLEANPOINT_ONLY = 1, WMT_ON = 2 };

// Tells how the untyped BYTE* value of an attribute or setting is to be read, and so its size:
// DWORD 4 bytes, BOOL 4 (the Win32 BOOL, not C++ bool), QWORD 8, WORD 2, GUID 16. Strings and
// binary data have no fixed size and rely on the length passed beside them.
enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6
};

// The major version sits in the upper 16 bits, so 0x00090000 >> 16 gives 9 and the values sort in
// version order as plain integers.
enum WMT_VERSION {
    WMT_VER_4_0 = 0x00040000,
    WMT_VER_7_0 = 0x00070000,
    WMT_VER_8_0 = 0x00080000,
    WMT_VER_9_0 = 0x00090000
};

// Bit values, combined in the DWORD that IWMWriterFileSink3::GetMode fills: 1 | 2 = 3 announces
// both single buffers (OnDataUnit) and split data units (OnDataUnitEx).
enum WMT_FILESINK_MODE { WMT_FM_SINGLE_BUFFERS = 1, WMT_FM_FILESINK_DATA_UNITS = 2, WMT_FM_FILESINK_UNBUFFERED = 4 };

// Sample flags of IWMSyncReader::GetNextSample and IWMWriter::WriteSample.
#define WM_SF_CLEANPOINT 0x1
// The sample flags are separate bits that may arrive together: a key frame after a gap has 0x1 |
// 0x2 = 0x3. Test them with &, since == would miss such a sample.
#define WM_SF_DISCONTINUITY 0x2
#define WM_SF_DATALOSS 0x4

// Names of codec enumeration settings and header attributes.
#define g_wszVBREnabled u"_VBRENABLED"
// The u prefix makes 16-bit units, which is what the runtime's UTF-16 text needs; an L literal has
// 32-bit units on Linux and would be read as a one-letter name.
#define g_wszNumPasses u"_PASSESUSED"
// The value is a QWORD in 100-ns units: 10,000,000 is one second, and dividing by 10 gives the
// microseconds of host::AV_TIME_BASE.
#define g_wszWMDuration u"Duration"

// ---- Identifiers -----------------------------------------------------------
// Major types.
inline constexpr GUID WMMEDIATYPE_Audio = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Audio, video and script share the tail that MediaSubtypeFromTag appends, while image, file
// transfer and text have unrelated GUIDs; compare the whole GUID, not Data1 alone. Being inline
// constexpr, each identifier is one object across the program, so the header can be included in
// many sources without duplicate definitions.
inline constexpr GUID WMMEDIATYPE_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID WMMEDIATYPE_Script = {
    0x73636D64, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID WMMEDIATYPE_Image = {
    0x34A50FD8, 0x8AA5, 0x4386, {0x81, 0xFE, 0xA0, 0xEF, 0xE0, 0x48, 0x8E, 0x31}};
inline constexpr GUID WMMEDIATYPE_FileTransfer = {
    0xD9E47579, 0x930E, 0x4427, {0xAD, 0xFC, 0xAD, 0x80, 0xF2, 0x90, 0xE4, 0x70}};
inline constexpr GUID WMMEDIATYPE_Text = {0x9BBA1EA7, 0x5AB2, 0x4829, {0xBA, 0x57, 0x09, 0x40, 0x20, 0x9B, 0xCF, 0x3E}};

// Subtypes: the format tag or FourCC in Data1, then the common media-subtype tail.
constexpr GUID MediaSubtypeFromTag(uint32_t tag) {
    // The tag can be read back from Data1, but only when the other fields match this tail;
    // otherwise Data1 is just part of an unrelated GUID. For PCM, tag 0x0001 gives
    // 00000001-0000-0010-8000-00AA00389B71.
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// FourCC as a little-endian 32-bit number: the first character in the lowest byte.
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    // Each character goes through uint8_t first, because a plain char may be signed and a value
    // above 0x7F would then fill the upper bytes with ones. Widening to uint32_t before the shift
    // keeps << 24 out of the sign bit of int. 'Y', 'V', '1', '2' are 0x59, 0x56, 0x31, 0x32 and
    // give 0x32315659, the number ChromaUFirst compares with codec_tag.
    return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) |
           (uint32_t(uint8_t(d)) << 24);
}

// For audio the tag is the same number that WAVEFORMATEX carries in wFormatTag, so a media type's
// subtype and its format block have to agree.
inline constexpr GUID WMMEDIASUBTYPE_PCM = MediaSubtypeFromTag(0x0001);
inline constexpr GUID WMMEDIASUBTYPE_WMSP1 = MediaSubtypeFromTag(0x000A);
inline constexpr GUID WMMEDIASUBTYPE_ACELPnet = MediaSubtypeFromTag(0x0130);
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV2 = MediaSubtypeFromTag(0x0160);
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV8 = MediaSubtypeFromTag(0x0161);
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV9 = MediaSubtypeFromTag(0x0162);
inline constexpr GUID WMMEDIASUBTYPE_WMAudio_Lossless = MediaSubtypeFromTag(0x0163);
inline constexpr GUID WMMEDIASUBTYPE_WMV1 = MediaSubtypeFromTag(MakeFourCC('W', 'M', 'V', '1'));
inline constexpr GUID WMMEDIASUBTYPE_WMV2 = MediaSubtypeFromTag(MakeFourCC('W', 'M', 'V', '2'));
inline constexpr GUID WMMEDIASUBTYPE_WMV3 = MediaSubtypeFromTag(MakeFourCC('W', 'M', 'V', '3'));
inline constexpr GUID WMMEDIASUBTYPE_WVC1 = MediaSubtypeFromTag(MakeFourCC('W', 'V', 'C', '1'));
inline constexpr GUID WMMEDIASUBTYPE_MP43 = MediaSubtypeFromTag(MakeFourCC('M', 'P', '4', '3'));
inline constexpr GUID WMMEDIASUBTYPE_MP4S = MediaSubtypeFromTag(MakeFourCC('M', 'P', '4', 'S'));
inline constexpr GUID WMMEDIASUBTYPE_MSS1 = MediaSubtypeFromTag(MakeFourCC('M', 'S', 'S', '1'));
inline constexpr GUID WMMEDIASUBTYPE_MSS2 = MediaSubtypeFromTag(MakeFourCC('M', 'S', 'S', '2'));
// IYUV and I420 name the same layout, Y then U then V, but they are different GUIDs: a comparison
// with one does not match the other.
inline constexpr GUID WMMEDIASUBTYPE_IYUV = MediaSubtypeFromTag(MakeFourCC('I', 'Y', 'U', 'V'));
inline constexpr GUID WMMEDIASUBTYPE_I420 = MediaSubtypeFromTag(MakeFourCC('I', '4', '2', '0'));
// Same sizes as IYUV with the chroma planes swapped. A tightly packed 640x480 picture has Y at 0,
// V at 307200 and U at 384000, 460800 bytes in all; taking one order for the other exchanges the
// colours but changes no size, so no length check notices it.
inline constexpr GUID WMMEDIASUBTYPE_YV12 = MediaSubtypeFromTag(MakeFourCC('Y', 'V', '1', '2'));

// Format types.
inline constexpr GUID WMFORMAT_VideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The format type says what WM_MEDIA_TYPE::pbFormat points to: this one a WAVEFORMATEX,
// WMFORMAT_VideoInfo a WMVIDEOINFOHEADER. Check it, and cbFormat, before casting the pointer.
inline constexpr GUID WMFORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID WMFORMAT_Script = {0x5C8510F2, 0xDEBE, 0x4CA7, {0xBB, 0xA5, 0xF0, 0x7A, 0x10, 0x4F, 0x8D, 0xFF}};

// Interface identifiers.
inline constexpr IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
inline constexpr IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMVideoMediaProps = {
    0x96406BCF, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMStreamConfig = {
    0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterAdvanced = {
    0x96406BE3, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
// The four sink interfaces form one chain of single inheritance, so an object that implements
// IWMWriterFileSink3 can answer QueryInterface for any of these identifiers with the same pointer,
// adding a reference for each successful answer.
inline constexpr IID IID_IWMWriterSink = {0x96406BE4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterFileSink = {
    0x96406BE5, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterFileSink2 = {
    0x14282BA7, 0x4AEF, 0x4205, {0x8C, 0xE5, 0xC2, 0x29, 0x03, 0x5A, 0x05, 0xBC}};
inline constexpr IID IID_IWMWriterFileSink3 = {
    0x3FEA4FEB, 0x2945, 0x47A7, {0xA1, 0xDD, 0xC5, 0x3A, 0x8F, 0xC4, 0xC4, 0x5C}};
inline constexpr IID IID_IWMSyncReader = {0x9397F121, 0x7705, 0x4DC9, {0xB0, 0x49, 0x98, 0xB6, 0x98, 0x18, 0x84, 0x14}};
inline constexpr IID IID_IWMProfileManager = {
    0xD16679F2, 0x6CA0, 0x472D, {0x8D, 0x31, 0x2F, 0x5D, 0x55, 0xAE, 0xE1, 0x55}};
inline constexpr IID IID_IWMCodecInfo = {0xA970F41E, 0x34DE, 0x4A98, {0xB3, 0xBA, 0xE4, 0xB3, 0xCA, 0x75, 0x28, 0xF0}};
inline constexpr IID IID_IWMCodecInfo2 = {0xAA65E273, 0xB686, 0x4056, {0x91, 0xEC, 0xDD, 0x76, 0x8D, 0x4D, 0xF7, 0x10}};
inline constexpr IID IID_IWMCodecInfo3 = {0x7E51F487, 0x4D93, 0x4F98, {0x8A, 0xB4, 0x27, 0xD0, 0x56, 0x5A, 0xDC, 0x51}};

// ---- Structures (Windows sizes and packing) --------------------------------
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes of one sample across all channels; for PCM it is nChannels * wBitsPerSample / 8.
    // Stereo at 24 bits gives 2 * 3 = 6, the same figure AudioEncoderInit computes for its wide
    // codecs. nAvgBytesPerSec follows from it for PCM: 44100 * 4 = 176400 for 16-bit stereo.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  // extra format bytes that follow the structure
};
#pragma pack(pop)

// Right and bottom lie just outside the area, so a full 640x480 picture is 0, 0, 640, 480 and the
// width is right - left. LONG has to be a 32-bit type here, although long is 64 bits wide on
// 64-bit Linux; the size checks below depend on it.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // The sign matters for uncompressed RGB: a positive height means the rows are stored
    // bottom-up, a negative one top-down. Take the absolute value before computing sizes.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    // For video in a FourCC format this is the same number as Data1 of the media subtype, so the
    // two have to be set together.
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

// Used without packing: the two rectangles and the two rates fill 16 + 16 + 4 + 4 = 40 bytes, so
// the 8-byte frame time is already aligned and no padding appears. With 8 for the time and 40 for
// the bitmap header the total is 88.
struct WMVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // 25 frames per second is 400000. 30000/1001 is rounded to 333667, so a rate computed back
    // from this field is only close to the original fraction.
    LONGLONG AvgTimePerFrame;  // 100-ns units
    BITMAPINFOHEADER bmiHeader;
};
typedef WMVIDEOINFOHEADER VIDEOINFOHEADER;

// The fields are read from the general to the particular: majortype, subtype, then formattype for
// the block at pbFormat. Its size depends on the pointer width, so it has no size check below; on
// a 64-bit target the fields before pUnk take 60 bytes, 4 bytes of padding follow, and the whole
// is 88.
struct WM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    // After GetMediaType this points into the caller's own buffer, behind the structure. Copying
    // only the WM_MEDIA_TYPE leaves the copy pointing at the old buffer, which must then live as
    // long as the copy is used.
    BYTE* pbFormat;
};

// 18 holds only because of the one-byte packing: the fields add up to 18, and the 4-byte alignment
// of the DWORDs would otherwise round the size up to 20, misplacing the extra bytes counted by
// cbSize.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX keeps its Windows size");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER keeps its Windows size");
static_assert(sizeof(WMVIDEOINFOHEADER) == 88, "the video-information header keeps its Windows size");

// Describes cbLength bytes starting cbOffset bytes into the buffer, not the whole buffer. The
// class keyword in the first member also declares INSSBuffer, which is defined only further down.
struct WMT_BUFFER_SEGMENT {
    class INSSBuffer* pBuffer;
    DWORD cbOffset;
    DWORD cbLength;
};

// One run of payload data. dwPayloadIndex is the payload it belongs to, counted from 0, and
// several fragments may carry the same index when a payload's data is spread over more than one
// buffer.
struct WMT_PAYLOAD_FRAGMENT {
    DWORD dwPayloadIndex;
    WMT_BUFFER_SEGMENT segmentData;
};

// One packet in pieces. The bytes go out as the packet header, then for each payload its header
// followed by its fragments. With cPayloads = 2 and fragments of index 0, 0, 1 the order is packet
// header, header 0, fragments 0 and 1, header 1, fragment 2.
struct WMT_FILESINK_DATA_UNIT {
    WMT_BUFFER_SEGMENT packetHeaderBuffer;
    DWORD cPayloads;
    WMT_BUFFER_SEGMENT* pPayloadHeaderBuffers;
    DWORD cPayloadDataFragments;
    WMT_PAYLOAD_FRAGMENT* pPayloadDataFragments;
};

// ---- Interfaces ------------------------------------------------------------
class INSSBuffer : public IUnknown {
public:
    // The order of the virtual methods is the binary contract with the runtime: calls go by
    // position in the table, after the three methods of IUnknown. Inserting, removing or
    // reordering a declaration in any of these interfaces makes callers reach the wrong method
    // without a compile error.
    virtual HRESULT STDMETHODCALLTYPE GetLength(DWORD* pdwLength) = 0;
    // Changes only the count of valid bytes, which must stay within the capacity that GetMaxLength
    // reports; it does not reallocate.
    virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD dwLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pdwLength) = 0;
    // The memory stays the buffer object's own: the pointer is good only while a reference to the
    // object is held and is not to be freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppdwBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** ppdwBuffer, DWORD* pdwLength) = 0;

protected:
    // Protected, so that deleting through the interface does not compile and objects go through
    // Release. It is also not virtual, because a virtual destructor would add entries to the
    // method table and shift every method of a derived interface. The other interfaces do the
    // same.
    ~INSSBuffer() = default;
};

class IWMMediaProps : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetType(GUID* pguidType) = 0;
    // Without a buffer, answers the size needed in *pcbType. With a buffer of
    // that size, fills a WM_MEDIA_TYPE whose pbFormat points into the buffer.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
    // Changes this properties object. To take effect on a reader's output or a writer's input, the
    // object still has to be handed to SetOutputProps or SetInputProps.
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* pType) = 0;

protected:
    ~IWMMediaProps() = default;
};

class IWMVideoMediaProps : public IWMMediaProps {
public:
    // The spacing is a time in 100-ns units, not a number of frames: 8 seconds is 80,000,000.
    virtual HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* pllTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG llTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetQuality(DWORD* pdwQuality) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetQuality(DWORD dwQuality) = 0;

protected:
    ~IWMVideoMediaProps() = default;
};

// A stream configuration. The runtime's objects also answer QueryInterface for
// IWMMediaProps (and IWMVideoMediaProps for video streams).
class IWMStreamConfig : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetStreamType(GUID* pguidStreamType) = 0;
    // The number identifies the stream in the file and starts at 1; it is not the position that
    // IWMProfile::GetStream takes.
    virtual HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* pwStreamNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD wStreamNum) = 0;
    // The count is in characters, terminator included, not in bytes: a five-letter name needs 6
    // characters, which are 12 bytes.
    virtual HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamName(LPCWSTR pwszStreamName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConnectionName(LPCWSTR pwszInputName) = 0;
    // In bits per second, unlike nAvgBytesPerSec in the wave format: 128000 here corresponds to
    // 16000 there. The buffer window below is in milliseconds.
    virtual HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* pdwBitrate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBitrate(DWORD pdwBitrate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* pmsBufferWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD msBufferWindow) = 0;

protected:
    ~IWMStreamConfig() = default;
};

class IWMProfile : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* pdwVersion) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcStreams) = 0;
    // Takes a position from 0 to the stream count less one, while GetStreamByNumber takes the
    // stream number. Streams numbered 1 and 2 are at positions 0 and 1, so mixing the two up picks
    // the neighbouring stream.
    virtual HRESULT STDMETHODCALLTYPE GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* pConfig) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD wStreamNum) = 0;
    // Adds a copy of the configuration to the profile.
    virtual HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* pConfig) = 0;
    // A new configuration of the given major type, numbered with the profile's
    // next free stream number; it is not part of the profile until AddStream.
    virtual HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;

protected:
    ~IWMProfile() = default;
};

class IWMHeaderInfo : public IUnknown {
public:
    // Stream number 0 addresses the attributes of the file as a whole; other numbers address those
    // of a single stream.
    virtual HRESULT STDMETHODCALLTYPE GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) = 0;
    // The two lengths use different units: pcchNameLen counts characters, pcbLength counts bytes.
    virtual HRESULT STDMETHODCALLTYPE GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName,
                                                          WORD* pcchNameLen, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                                          WORD* pcbLength) = 0;
    // Without a value buffer, answers the value's length in bytes in *pcbLength.
    // Text values are NUL-terminated UTF-16; the length counts the terminator.
    virtual HRESULT STDMETHODCALLTYPE GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                                         BYTE* pValue, WORD* pcbLength) = 0;
    // cbLength is a WORD, so one value holds at most 65535 bytes. For text it includes the
    // terminator: u"abc" is passed as 8 bytes.
    virtual HRESULT STDMETHODCALLTYPE SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type,
                                                   const BYTE* pValue, WORD cbLength) = 0;

protected:
    ~IWMHeaderInfo() = default;
};

class IWMSyncReader : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pwszFilename) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // Both times are in 100-ns units, and a duration of 0 means up to the end of the file.
    virtual HRESULT STDMETHODCALLTYPE SetRange(QWORD cnsStartTime, LONGLONG cnsDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRangeByFrame(WORD wStreamNum, QWORD qwFrameNumber, LONGLONG cFramesToRead) = 0;
    // With stream number 0 it delivers the next sample of whichever selected stream comes first,
    // and *pwStreamNum tells which one. The caller releases the sample. The end of the input
    // arrives as the failure code NS_E_NO_MORE_SAMPLES, so it has to be told apart from real
    // errors.
    virtual HRESULT STDMETHODCALLTYPE GetNextSample(WORD wStreamNum, INSSBuffer** ppSample, QWORD* pcnsSampleTime,
                                                    QWORD* pcnsDuration, DWORD* pdwFlags, DWORD* pdwOutputNum,
                                                    WORD* pwStreamNum) = 0;
    // Two parallel arrays of cStreamCount entries: pSelections[i] applies to the stream numbered
    // pwStreamNumbers[i].
    virtual HRESULT STDMETHODCALLTYPE SetStreamsSelected(WORD cStreamCount, WORD* pwStreamNumbers,
                                                         WMT_STREAM_SELECTION* pSelections) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSelected(WORD wStreamNum, WMT_STREAM_SELECTION* pSelection) = 0;
    // When set to true, the reader hands out this stream's samples as stored in the file, without
    // decoding, so the media type set with SetOutputProps does not describe them.
    virtual HRESULT STDMETHODCALLTYPE SetReadStreamSamples(WORD wStreamNum, BOOL fCompressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReadStreamSamples(WORD wStreamNum, BOOL* pfCompressed) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) = 0;
    // Outputs are counted from 0 and streams from 1, so this and the next method are the way
    // between the numberings; SetOutputProps takes an output number, SetReadStreamSamples a stream
    // number.
    virtual HRESULT STDMETHODCALLTYPE GetOutputNumberForStream(WORD wStreamNum, DWORD* pdwOutputNum) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamNumberForOutput(DWORD dwOutputNum, WORD* pwStreamNum) = 0;
    // Asks for decoded samples of an output in the media type the properties carry.
    virtual HRESULT STDMETHODCALLTYPE SetOutputProps(DWORD dwOutputNum, IWMMediaProps* pOutput) = 0;
    // The alternative to Open: the reader takes its bytes from the given IStream instead of a
    // named file, which is how an object of the module can supply the input.
    virtual HRESULT STDMETHODCALLTYPE OpenStream(IStream* pStream) = 0;

protected:
    ~IWMSyncReader() = default;
};

class IWMCodecInfo : public IUnknown {
public:
    // Enumeration goes down in levels: the number of codecs for a major type, then the number of
    // formats of one codec, then each format as a stream configuration. Each count bounds the
    // index of the next call.
    virtual HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID guidType, DWORD* pcCodecs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                                     IWMStreamConfig** ppIStreamConfig) = 0;

protected:
    ~IWMCodecInfo() = default;
};

class IWMCodecInfo2 : public IWMCodecInfo {
public:
    virtual HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName,
                                                   DWORD* pcchName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                                         IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc,
                                                         DWORD* pcchDesc) = 0;

protected:
    ~IWMCodecInfo2() = default;
};

class IWMCodecInfo3 : public IWMCodecInfo2 {
public:
    virtual HRESULT STDMETHODCALLTYPE GetCodecFormatProp(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                                         LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                                         DWORD* pdwSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCodecProp(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                   WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
    // Settings such as g_wszVBREnabled (a BOOL) and g_wszNumPasses (a DWORD) decide which formats
    // the codec lists. Set them before GetCodecFormatCount and GetCodecFormat; counts and indexes
    // obtained under other settings no longer apply.
    virtual HRESULT STDMETHODCALLTYPE SetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                                 WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                                                                 DWORD dwSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCodecEnumerationSetting(REFGUID guidType, DWORD dwCodecIndex, LPCWSTR pszName,
                                                                 WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                                                 DWORD* pdwSize) = 0;

protected:
    ~IWMCodecInfo3() = default;
};

// The profile manager also answers QueryInterface for IWMCodecInfo, 2 and 3.
class IWMProfileManager : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE CreateEmptyProfile(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;

protected:
    ~IWMProfileManager() = default;
};

class IWMWriterSink : public IUnknown {
public:
    // The writer calls a sink with the header first, then with data units, and with OnEndWriting
    // last.
    virtual HRESULT STDMETHODCALLTYPE OnHeader(INSSBuffer* pHeader) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRealTime(BOOL* pfRealTime) = 0;
    // The sink provides the memory the writer fills: the buffer needs a capacity of at least
    // cbDataUnit bytes and is handed over with a reference for the writer. It comes back through
    // OnDataUnit.
    virtual HRESULT STDMETHODCALLTYPE AllocateDataUnit(DWORD cbDataUnit, INSSBuffer** ppDataUnit) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDataUnit(INSSBuffer* pDataUnit) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnEndWriting() = 0;

protected:
    ~IWMWriterSink() = default;
};

class IWMWriterFileSink : public IWMWriterSink {
public:
    virtual HRESULT STDMETHODCALLTYPE Open(LPCWSTR pwszFilename) = 0;

protected:
    ~IWMWriterFileSink() = default;
};

class IWMWriterFileSink2 : public IWMWriterFileSink {
public:
    virtual HRESULT STDMETHODCALLTYPE Start(QWORD cnsStartTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop(QWORD cnsStopTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsStopped(BOOL* pfStopped) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFileDuration(QWORD* pcnsDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFileSize(QWORD* pcbFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsClosed(BOOL* pfClosed) = 0;

protected:
    ~IWMWriterFileSink2() = default;
};

class IWMWriterFileSink3 : public IWMWriterFileSink2 {
public:
    virtual HRESULT STDMETHODCALLTYPE SetAutoIndexing(BOOL fDoAutoIndexing) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAutoIndexing(BOOL* pfAutoIndexing) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetControlStream(WORD wStreamNumber, BOOL fShouldControlStartAndStop) = 0;
    // The answer decides how data arrives: a sink that reports only WMT_FM_SINGLE_BUFFERS gets
    // whole packets through OnDataUnit, while WMT_FM_FILESINK_DATA_UNITS asks for pieces through
    // OnDataUnitEx.
    virtual HRESULT STDMETHODCALLTYPE GetMode(DWORD* pdwFileSinkMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnDataUnitEx(WMT_FILESINK_DATA_UNIT* pFileSinkDataUnit) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnbufferedIO(BOOL fUnbufferedIO, BOOL fRestrictMemUsage) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUnbufferedIO(BOOL* pfUnbufferedIO) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompleteOperations() = 0;

protected:
    ~IWMWriterFileSink3() = default;
};

// The writer also answers QueryInterface for IWMWriterAdvanced and IWMHeaderInfo.
class IWMWriter : public IUnknown {
public:
    // Comes first, since the inputs follow from the profile's streams. After it come GetInputCount
    // and SetInputProps, then BeginWriting, then AllocateSample and WriteSample for each sample,
    // and EndWriting at the end.
    virtual HRESULT STDMETHODCALLTYPE SetProfile(IWMProfile* pProfile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFilename(LPCWSTR pwszFilename) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* pcInputs) = 0;
    // The description of what an input takes: a media type read from the props.
    virtual HRESULT STDMETHODCALLTYPE SetInputProps(DWORD dwInputNum, IWMMediaProps* pInput) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndWriting() = 0;
    // A sample of exactly cbSampleSize bytes (its length is cbSampleSize).
    virtual HRESULT STDMETHODCALLTYPE AllocateSample(DWORD dwSampleSize, INSSBuffer** ppSample) = 0;
    // The time is in 100-ns units, so microseconds are multiplied by 10: at 25 frames per second,
    // frame 3 is at 1,200,000. dwFlags takes the WM_SF_ bits.
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags,
                                                  INSSBuffer* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IWMWriter() = default;
};

class IWMWriterAdvanced : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetSinkCount(DWORD* pcSinks) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSink(DWORD dwSinkNum, IWMWriterSink** ppSink) = 0;
    // Takes the pointer as an IWMWriterSink as it is, without QueryInterface.
    virtual HRESULT STDMETHODCALLTYPE AddSink(IWMWriterSink* pSink) = 0;
    // Pass the same IWMWriterSink pointer that AddSink was given; in a class with several bases, a
    // pointer to another base may have a different address.
    virtual HRESULT STDMETHODCALLTYPE RemoveSink(IWMWriterSink* pSink) = 0;

protected:
    ~IWMWriterAdvanced() = default;
};

// ---- Entry points of the runtime library (looked up by name) ---------------
typedef HRESULT (*WMCreateSyncReaderFn)(IUnknown* pUnkCert, DWORD dwRights, IWMSyncReader** ppSyncReader);
// A lookup by name yields an untyped address, so nothing checks these signatures against the
// library; a wrong parameter list would compile and fail only at the call. On success the caller
// owns one reference to the object returned.
typedef HRESULT (*WMCreateWriterFn)(IUnknown* pUnkCert, IWMWriter** ppWriter);
typedef HRESULT (*WMCreateProfileManagerFn)(IWMProfileManager** ppProfileManager);
