// Tells which copy of the library was loaded.
extern "C" __attribute__((visibility("default"))) int xwmv_probe_value() { return PROBE_VALUE; }
