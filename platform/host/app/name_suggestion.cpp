#include "name_suggestion.h"

#include <algorithm>
#include <cctype>

namespace xwmvapp {
namespace {

char folded(char c) { return c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string withoutDashes(const std::string& s) { return s.substr(std::min(s.find_first_not_of('-'), s.size())); }

}  // namespace

std::string nearestName(const std::string& typed, const std::vector<std::string>& known) {
    const std::string bare = withoutDashes(typed);
    if (bare.empty()) return {};
    // A third of the name may be wrong, at least one letter: "--vbitrat",
    // "-hidebanner"; "-x" is near everything and is no typo of anything.
    const size_t allowed = std::max<size_t>(1, bare.size() / 3);
    std::string best;
    size_t bestDistance = allowed + 1;
    for (const std::string& name : known) {
        const std::string other = withoutDashes(name);
        if (other.size() < 2) continue;
        size_t distance = editDistance(bare, other);
        // A prefix typed in full ("--over" for "--overwrite") is as good as a near miss.
        if (bare.size() >= 3 && other.compare(0, bare.size(), bare) == 0) distance = std::min<size_t>(distance, 1);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

std::string didYouMean(const std::string& typed, const std::vector<std::string>& known) {
    const std::string name = nearestName(typed, known);
    return name.empty() ? std::string() : " (did you mean " + name + "?)";
}

}  // namespace xwmvapp
