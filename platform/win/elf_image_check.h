// Whether a shared object on disk is whole. The loader maps a file without
// reading it, so a library cut short (an interrupted copy) loads and then
// kills the process with SIGBUS at its first touch of a missing page. Checking
// the ELF headers' extents against the file's size first turns that into an
// ordinary load failure.
#pragma once

#include <string>

// True when path is not an ELF file (the loader then answers for it) or when
// every program segment and the section table lie inside the file. False, with
// the reason in why, when the file is shorter than its headers say or cannot
// be read.
bool ElfImageIsComplete(const std::string& path, std::string* why);
