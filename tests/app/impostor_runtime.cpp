// A library that could stand where the runtime is looked for and is not the
// runtime: it exports none of its factories, or (built with
// IMPOSTOR_HAS_READER) only the reader's, as an unrelated or older library
// of the same name might.
extern "C" __attribute__((visibility("default"))) int xwmv_impostor_answer() { return 42; }

#ifdef IMPOSTOR_HAS_READER
extern "C" __attribute__((visibility("default"))) long WMCreateSyncReader(void*, unsigned, void** reader) {
    if (reader) *reader = nullptr;
    return static_cast<long>(0x80004005u);  // E_FAIL
}
#endif
