// "Did you mean ...": the known name nearest to a mistyped one.
#pragma once

#include <string>
#include <vector>

namespace xwmvapp {

// The name of known nearest to typed (by edits, '-' and '_' alike, case
// ignored), or "" when none is near enough to be what was meant.
std::string nearestName(const std::string& typed, const std::vector<std::string>& known);

// " (did you mean NAME?)" for the nearest name, or "".
std::string didYouMean(const std::string& typed, const std::vector<std::string>& known);

}  // namespace xwmvapp
