// Reference counting of the module's own COM objects (the read stream, the
// writer sink and its buffers), and the release of the runtime's.
#pragma once

#include "win32.h"

// The base of a module object that implements Interface: the creator holds the
// first reference, and the last Release destroys the object.
template <class Interface>
class CRefCounted : public Interface {
public:
    CRefCounted(const CRefCounted&) = delete;
    CRefCounted& operator=(const CRefCounted&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refCount)); }
    // The destructor is virtual, so this deletes the whole object. GCC 12 warns
    // wrongly here once it has devirtualised the call for a final class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refCount);
        if (left == 0) delete this;
        return ULONG(left);
    }
#pragma GCC diagnostic pop

protected:
    CRefCounted() = default;
    // Only Release destroys the object.
    virtual ~CRefCounted() = default;

private:
    LONG volatile refCount = 1;
};

// Releases *reference when it is set and clears it.
template <class T>
void ReleaseAndClear(T*& reference) {
    if (reference != nullptr) {
        reference->Release();
        reference = nullptr;
    }
}
