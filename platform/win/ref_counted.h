// Reference counting and interface lookup shared by the COM objects of the
// module (the read stream, the writer sink and its buffers) and of the
// runtime, and the release of the references they hold.
#pragma once

#include <initializer_list>

#include "win32.h"

// One interface an object answers: its id and the object's pointer as that
// interface (null: not answered by this object).
struct InterfaceEntry {
    const IID* iid;
    void* pointer;
};

// The base of a class that implements the given interfaces: one reference
// count for all of them, kept by the AddRef and Release they share. The
// creator holds the first reference, and the last Release destroys the object.
template <class... Interfaces>
class RefCounted : public Interfaces... {
public:
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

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
    RefCounted() = default;
    // Only Release destroys the object.
    virtual ~RefCounted() = default;

    // QueryInterface over a table: the entry for riid, with a new reference;
    // E_NOINTERFACE (and *ppv cleared) when no entry answers it.
    HRESULT QueryFromTable(REFIID riid, void** ppv, std::initializer_list<InterfaceEntry> table) {
        if (!ppv) return E_POINTER;
        for (const InterfaceEntry& entry : table) {
            if (*entry.iid == riid && entry.pointer) {
                *ppv = entry.pointer;
                AddRef();
                return S_OK;
            }
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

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
