// The reference count every fake COM object of the tests keeps.
#pragma once

#include <atomic>

#include "win32.h"

namespace fake {

// AddRef and Release for all of a fake's interfaces; the creator holds the
// first reference and the last Release deletes the fake.
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    // The destructor is virtual, so this deletes the whole object. GCC 12 warns
    // wrongly here once it has devirtualised the call for a final class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = ULONG(--refs);
        if (left == 0) delete this;
        return left;
    }
#pragma GCC diagnostic pop

private:
    std::atomic<long> refs{1};
};

}  // namespace fake
