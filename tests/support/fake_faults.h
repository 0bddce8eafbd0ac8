// How the fakes of the runtime inject faults: a test lists calls by key, each
// with the code the call answers instead of doing its work.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

#include "win32.h"

namespace fake {

using Faults = std::map<std::string, HRESULT>;

// The code listed under the first of keys that is listed, else S_OK: a call
// may be keyed by its name and, more precisely, by its name with arguments.
inline HRESULT FaultFor(const Faults& faults, std::initializer_list<std::string> keys) {
    for (const std::string& key : keys) {
        const auto found = faults.find(key);
        if (found != faults.end()) return found->second;
    }
    return S_OK;
}

}  // namespace fake
