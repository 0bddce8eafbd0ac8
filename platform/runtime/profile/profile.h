// A profile: the ordered list of a file's streams.
#pragma once

#include <vector>

#include "ref_counted.h"
#include "media_runtime.h"
#include "profile/stream_config.h"

class Profile final : public RefCounted<IWMProfile> {
public:
    static Profile* Create(WMT_VERSION version);  // empty, reference count 1
    // Direct access for the runtime's own code (no reference is taken).
    size_t Count() const { return streams.size(); }
    StreamConfig* At(size_t index) const { return streams[index]; }
    // Adds the configuration itself (the profile takes over the caller's reference).
    void Append(StreamConfig* config);
    // The index of the stream with that number, or -1.
    int IndexOfNumber(WORD number) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* pdwVersion) override;
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* pcStreams) override;
    HRESULT STDMETHODCALLTYPE GetStream(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) override;
    HRESULT STDMETHODCALLTYPE GetStreamByNumber(WORD wStreamNum, IWMStreamConfig** ppConfig) override;
    HRESULT STDMETHODCALLTYPE RemoveStream(IWMStreamConfig* pConfig) override;
    HRESULT STDMETHODCALLTYPE RemoveStreamByNumber(WORD wStreamNum) override;
    // Adds a copy; a number already used, or outside 1 to 127, is refused.
    HRESULT STDMETHODCALLTYPE AddStream(IWMStreamConfig* pConfig) override;
    HRESULT STDMETHODCALLTYPE CreateNewStream(REFGUID guidStreamType, IWMStreamConfig** ppConfig) override;

private:
    explicit Profile(WMT_VERSION profileVersion) : version(profileVersion) {}
    ~Profile() override;
    WMT_VERSION version;
    std::vector<StreamConfig*> streams;
};
