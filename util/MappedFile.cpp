#include "util/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// One write per message, so CUPS never sees it interleaved with another line.
void writeStderrLine(const char* text)
{
    const size_t length = strlen(text);
    ssize_t written;
    do {
        written = write(STDERR_FILENO, text, length);
    } while (written < 0 && errno == EINTR);
}

} // namespace

MappedFile::MappedFile(const char* pathText, uint32_t requestedSize)
    : size(0), memory(nullptr), memoryOnly(false)
{
    storePath(pathText);
    if (openFile(pathText, requestedSize))
        return;

    writeStderrLine("DEBUG: MappedFile switch to memory only mode!\n");
    size = requestedSize;
    memory = static_cast<uint8_t*>(calloc(requestedSize, 1));
    memoryOnly = memory != nullptr;
    if (!memory)
        writeStderrLine("DEBUG: MappedFile fail to alloc memory in memory only mode!\n");
}

MappedFile::MappedFile(const char* pathText) : size(0), memory(nullptr), memoryOnly(false)
{
    storePath(pathText);
}

MappedFile::~MappedFile()
{
    Close();
}

bool MappedFile::storePath(const char* src)
{
    path[0] = '\0';
    if (!src)
        return false;
    // A truncated path would name some other file, which the owner might later remove.
    const size_t length = strnlen(src, kPathFieldSize);
    if (length >= static_cast<size_t>(kPathFieldSize))
        return false;
    memcpy(path, src, length + 1);
    return true;
}

bool MappedFile::openFile(const char* pathText, uint32_t requestedSize)
{
    Close(); // a second call must not leak the first mapping
    size = requestedSize;
    if (!storePath(pathText) || requestedSize > kMaxMappedSize) {
        Close();
        return false;
    }

    // O_TRUNC: the store must read as zeros even if the file already held data.
    // O_NOFOLLOW: the temporary file is reopened by name; a link put in its place is refused.
    const int fd = open(path, O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        Close();
        return false;
    }
    // Blocks reserved now: a sparse file on a full file system would fail later, as SIGBUS
    // on a write through the mapping.
    if (posix_fallocate(fd, 0, static_cast<off_t>(requestedSize)) != 0) {
        if (ftruncate(fd, 0) != 0) {
            // nothing more to undo; the mapping is refused either way
        }
        close(fd);
        Close();
        return false;
    }
    void* mapped = mmap(nullptr, requestedSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd); // the mapping keeps the file open
    if (mapped == MAP_FAILED) {
        Close();
        return false;
    }
    memory = static_cast<uint8_t*>(mapped);
    memoryOnly = false;
    return true;
}

void MappedFile::Close()
{
    if (memory) {
        if (memoryOnly)
            free(memory);
        else
            munmap(memory, size);
    }
    memory = nullptr;
    size = 0;
}
