// "xwmv list" and "xwmv formats": what the module registered with the host,
// and the module's own listing of the runtime's codec catalogue.
#pragma once

#include "module_loader.h"

namespace xwmvapp {

class ListCommand {
public:
    explicit ListCommand(const ModuleLoader& module) : module_(module) {}
    int list() const;
    // The catalogue as a table: codec as --acodec/--vcodec names it, rate,
    // channels, kbit/s, bits; then the video codecs.
    int formats() const;
    // The module's listing as it prints it.
    int rawFormats() const;

private:
    const ModuleLoader& module_;
};

}  // namespace xwmvapp
