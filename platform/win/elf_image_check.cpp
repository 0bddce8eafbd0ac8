/*
 * Compares the furthest byte an ELF file's headers refer to with the file's actual size. The entry
 * point opens the file, sorts out what is not a regular ELF file, and picks the 32-bit or 64-bit
 * instance of one template by the class byte. That template reads only headers, never segment
 * contents, and writes a reason only on failure.
 */
#include "elf_image_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool ReadAt(int fd, uint64_t offset, void* into, size_t bytes) {
    // A short read counts as failure, just like an error, so the caller never uses a half-filled
    // structure.
    return pread(fd, into, bytes, off_t(offset)) == ssize_t(bytes);
}

// end of [offset, offset + count * size) without wrapping, or UINT64_MAX.
uint64_t ExtentEnd(uint64_t offset, uint64_t count, uint64_t size) {
    // Dividing keeps the test itself from overflowing. The UINT64_MAX answer exceeds any real file
    // size, so a wrapped extent is refused; 64 + 13 * 56 simply gives 792.
    if (size != 0 && count > (UINT64_MAX - offset) / size) return UINT64_MAX;
    return offset + count * size;
}

template <typename Ehdr, typename Phdr>
bool CheckImage(int fd, uint64_t fileSize, std::string* why) {
    Ehdr header{};
    if (fileSize < sizeof header || !ReadAt(fd, 0, &header, sizeof header)) {
        *why = "the file is cut short inside its ELF header";
        return false;
    }
    uint64_t needed = 0;
    auto need = [&](uint64_t end) {
        if (end > needed) needed = end;
    };
    if (header.e_phnum > 0) {
        if (header.e_phentsize != sizeof(Phdr)) {
            *why = "its ELF program headers have an unknown size";
            return false;
        }
        const uint64_t tableEnd = ExtentEnd(header.e_phoff, header.e_phnum, sizeof(Phdr));
        if (tableEnd > fileSize) {
            *why = "the file is cut short inside its ELF program headers";
            return false;
        }
        // The table is known to lie inside the file here, so these offsets cannot wrap.
        for (unsigned i = 0; i < header.e_phnum; ++i) {
            Phdr segment{};
            if (!ReadAt(fd, header.e_phoff + uint64_t(i) * sizeof(Phdr), &segment, sizeof segment)) {
                *why = "its ELF program headers cannot be read";
                return false;
            }
            // The size in the file counts, not the size in memory: zero-filled data has no bytes
            // on disk.
            if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC)
                need(ExtentEnd(segment.p_offset, 1, segment.p_filesz));
        }
    }
    if (header.e_shoff != 0) need(ExtentEnd(header.e_shoff, header.e_shnum, header.e_shentsize));
    if (needed > fileSize) {
        *why = "the file is cut short: " + std::to_string(fileSize) + " bytes, where its ELF headers describe " +
               std::to_string(needed);
        return false;
    }
    return true;
}

}  // namespace

bool ElfImageIsComplete(const std::string& path, std::string* why) {
    std::string ignored;
    // CheckImage writes through why untested, so a null one is redirected first.
    if (why == nullptr) why = &ignored;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    // Branches that set nothing, such as an unknown ELF class, leave the file accepted.
    bool whole = true;
    if (fstat(fd, &st) != 0) {
        *why = std::strerror(errno);
        whole = false;
    } else if (!S_ISREG(st.st_mode)) {
        whole = true;  // not ours to judge
    } else if (pread(fd, ident, sizeof ident, 0) < ssize_t(SELFMAG) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        // Not ELF: for the loader to refuse.
    } else if (uint64_t(st.st_size) < sizeof ident) {
        *why = "the file is cut short inside its ELF header";
        whole = false;
    } else if (ident[EI_CLASS] == ELFCLASS64) {
        whole = CheckImage<Elf64_Ehdr, Elf64_Phdr>(fd, uint64_t(st.st_size), why);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
        whole = CheckImage<Elf32_Ehdr, Elf32_Phdr>(fd, uint64_t(st.st_size), why);
    }
    close(fd);
    return whole;
}
