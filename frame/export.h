// What the module exports to the host: everything else stays hidden.
#pragma once

#define XWMV_EXPORT __attribute__((visibility("default")))
