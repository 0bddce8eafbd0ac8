// The help texts: an overview and one page per command.
#pragma once

#include <string>

namespace xwmvapp {

// topic: empty for the overview, else a command name.
std::string helpText(const std::string& topic);

}  // namespace xwmvapp
