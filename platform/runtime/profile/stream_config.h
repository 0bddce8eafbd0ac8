// A stream configuration of a profile, with its media properties. Video
// configurations also answer for IWMVideoMediaProps.
#pragma once

#include <string>
#include <vector>

#include "ref_counted.h"
#include "media_runtime.h"

class StreamConfig final : public RefCounted<IWMStreamConfig, IWMVideoMediaProps> {
public:
    // A configuration of the given major type and number, with a media type whose
    // major type is set and everything else zero; reference count 1.
    static StreamConfig* Create(const GUID& majorType, WORD streamNumber);
    // A new object with the same settings and media type; reference count 1.
    StreamConfig* Clone() const;

    // Direct access for the runtime's own code.
    const GUID& MajorType() const { return majorType; }
    WORD Number() const { return streamNumber; }
    DWORD Bitrate() const { return bitrate; }
    DWORD BufferWindow() const { return bufferWindow; }
    LONGLONG MaxKeyFrameSpacing() const { return maxKeyFrameSpacing; }
    DWORD Quality() const { return quality; }
    const std::u16string& Name() const { return name; }
    const std::u16string& Connection() const { return connection; }
    // The media type; its pbFormat points at FormatBlock() (or is none).
    const WM_MEDIA_TYPE& MediaType() const { return mediaType; }
    const std::vector<BYTE>& FormatBlock() const { return format; }
    // Copies the media type and its format block (cbFormat bytes at pbFormat).
    void AssignMediaType(const WM_MEDIA_TYPE& type);
    // Typed views of the format block, or none when it is too short for them.
    const WAVEFORMATEX* WaveFormat() const;
    const WMVIDEOINFOHEADER* VideoInfo() const;

    // IUnknown: IUnknown, IWMStreamConfig, IWMMediaProps; IWMVideoMediaProps for video.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

    // IWMStreamConfig
    HRESULT STDMETHODCALLTYPE GetStreamType(GUID* pguidStreamType) override;
    HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* pwStreamNum) override;
    HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD wStreamNum) override;  // 1 to 127
    HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* pwszStreamName, WORD* pcchStreamName) override;
    HRESULT STDMETHODCALLTYPE SetStreamName(LPCWSTR pwszStreamName) override;
    HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* pwszInputName, WORD* pcchInputName) override;
    HRESULT STDMETHODCALLTYPE SetConnectionName(LPCWSTR pwszInputName) override;
    HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* pdwBitrate) override;
    HRESULT STDMETHODCALLTYPE SetBitrate(DWORD pdwBitrate) override;
    HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* pmsBufferWindow) override;
    HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD msBufferWindow) override;

    // IWMMediaProps / IWMVideoMediaProps
    HRESULT STDMETHODCALLTYPE GetType(GUID* pguidType) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcbType) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* pType) override;
    HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* pllTime) override;
    HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG llTime) override;
    HRESULT STDMETHODCALLTYPE GetQuality(DWORD* pdwQuality) override;
    HRESULT STDMETHODCALLTYPE SetQuality(DWORD dwQuality) override;

private:
    StreamConfig(const GUID& major, WORD number);
    GUID majorType;
    WORD streamNumber;
    DWORD bitrate = 0;
    DWORD bufferWindow = 3000;
    LONGLONG maxKeyFrameSpacing = 0;
    DWORD quality = 0;
    std::u16string name;
    std::u16string connection;
    WM_MEDIA_TYPE mediaType;
    std::vector<BYTE> format;
};
