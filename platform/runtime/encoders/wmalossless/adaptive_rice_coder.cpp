// The coder is small and called once per residue, so it lives in its header
// for inlining; this file keeps the pair.
#include "adaptive_rice_coder.h"

namespace wmalossless {}  // namespace wmalossless
