// A Windows Media file cut short: its header declares a longer file than
// there is, so less media is found than the header's duration promises.
// Such a file still converts; the user is told how much of it is there.
#pragma once

#include <cstdint>
#include <string>

namespace xwmvapp {

struct CutShort {
    int64_t declaredUs = 0;  // the header's play duration, less the preroll
    int64_t foundUs = 0;     // from the first packet's time to the last one's end
};

// True when the file is ASF, shorter than its header declares, and holds
// noticeably less media than the header's duration; found says how much.
bool findCutShort(const std::string& path, CutShort& found);
// "INPUT is cut short: the header declares 83.4 s; 0.0 s of media found".
std::string cutShortMessage(const std::string& path, const CutShort& cut);
// Says it once on the user's standard error, also when quiet, naming the
// file as shown (standard input is read from a file of its own).
void warnIfCutShort(const std::string& path, const std::string& shown);

}  // namespace xwmvapp
