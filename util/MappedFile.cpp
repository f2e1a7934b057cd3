/*
 * Provides a zero-filled block that is either a shared mapping of an unnamed temporary file or a
 * calloc block. The constructor tries the file first unless told otherwise, and fd records the
 * outcome: it is -1 for a heap block, and the destructor, reserve, release and evict branch on it.
 * Callers reserve a range before writing it; release discards its contents, while evict keeps
 * them.
 */
#include "util/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* folderOrDefault(const char* folder)
{
    if (!folder || !*folder)
        folder = getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

} // namespace

int openUnnamedFile(const char* folder)
{
    folder = folderOrDefault(folder);
    int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string pattern = std::string(folder) + "/mosaicXXXXXX";
    // mkostemp writes the chosen name into pattern for the unlink below; the open descriptor keeps
    // the file alive without it.
    fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd >= 0)
        unlink(pattern.c_str());
    return fd;
}

bool MappedFile::roomFor(uint64_t bytes, const char* folder)
{
    struct statvfs fs;
    if (statvfs(folderOrDefault(folder), &fs) != 0)
        return false;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize; widening first
    // keeps the product in 64 bits.
    return (uint64_t)fs.f_bavail * fs.f_frsize >= bytes;
}

MappedFile::MappedFile(uint64_t size, const char* folder, bool inMemory) : length(size)
{
    if (size == 0)
        return;
    if (!inMemory)
        fd = openUnnamedFile(folder);
    if (fd >= 0 && ftruncate(fd, (off_t)size) == 0) {
        void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapped != MAP_FAILED) {
            block = static_cast<uint8_t*>(mapped);
            return;
        }
    }
    // The file could not be sized or mapped. fd must go back to -1, or the destructor would munmap
    // a heap block.
    if (fd >= 0)
        close(fd);
    fd = -1;
    block = static_cast<uint8_t*>(calloc(size, 1));
}

MappedFile::~MappedFile()
{
    if (fd >= 0) {
        munmap(block, length);
        close(fd);
    } else {
        free(block);
    }
}

bool MappedFile::reserve(uint64_t offset, uint64_t bytes)
{
    if (bytes == 0)
        return true;
    if (offset >= length)
        return false;
    // Compared with the remainder, since offset + bytes could overflow.
    bytes = bytes < length - offset ? bytes : length - offset;
    if (fd < 0)
        return true;
    int err;
    do {
        err = posix_fallocate(fd, (off_t)offset, (off_t)bytes);
    } while (err == EINTR);
    return err == 0;
}

bool MappedFile::wholePages(uint64_t offset, uint64_t bytes, uintptr_t* first, uintptr_t* end) const
{
    if (!block || offset >= length)
        return false;
    bytes = bytes < length - offset ? bytes : length - offset;
    // Whole pages inside the range only: its neighbours may still be in use.
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    // Rounds addresses, not offsets, as a heap block need not start on a page. With 4096-byte
    // pages, an aligned block, offset 100 and 10000 bytes, the result runs from 4096 to 8192: one
    // page.
    const uintptr_t start = (uintptr_t)(block + offset);
    *first = (start + page - 1) / page * page;
    *end = (start + bytes) / page * page;
    return *end > *first;
}

void MappedFile::release(uint64_t offset, uint64_t bytes)
{
    uintptr_t first, end;
    if (!wholePages(offset, bytes, &first, &end))
        return;
    if (fd >= 0) {
        // Takes the pages out of the mapping as well; the range then reads as zeros.
        (void)fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)(first - (uintptr_t)block),
                        (off_t)(end - first));
    } else {
        // Pages of a large heap block: dropped, they read as zeros again.
        (void)madvise((void*)first, end - first, MADV_DONTNEED);
    }
}

void MappedFile::evict(uint64_t offset, uint64_t bytes)
{
    uintptr_t first, end;
    // Skipped for a heap block, where MADV_DONTNEED would destroy the contents instead of just
    // unloading them.
    if (fd >= 0 && wholePages(offset, bytes, &first, &end))
        (void)madvise((void*)first, end - first, MADV_DONTNEED);
}
