// Text as a JSON string literal, for the converter's machine-read outputs.
#pragma once

#include <string>

namespace xwmvapp {

// s quoted, with quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& s);

}  // namespace xwmvapp
