// Reference counting shared by the runtime's COM objects.
#pragma once

#include "win32.h"

// Counts references for a class that implements one or more interfaces; the
// object deletes itself when the count drops to zero.
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

protected:
    virtual ~RefCounted() = default;
    ULONG AddRefImpl() { return ULONG(InterlockedIncrement(&refCount)); }
    // The destructor is virtual, so this deletes the whole object. GCC 12 warns
    // wrongly here once it has devirtualised the call for a final class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    ULONG ReleaseImpl() {
        LONG left = InterlockedDecrement(&refCount);
        if (left == 0) delete this;
        return ULONG(left);
    }
#pragma GCC diagnostic pop

private:
    LONG volatile refCount = 1;
};

// Releases *p when it is set and clears it.
template <class T>
inline void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}
