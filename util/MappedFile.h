// A block of memory backed by a file: the file is sized and mapped shared, so that a large
// page plane can be paged out to disk instead of living in anonymous memory. When the file
// cannot be used the block falls back to a zero-filled heap block ("memory only mode").
#pragma once

#include <cstdint>

class MappedFile {
public:
    // Maps size bytes of the file at path (created when missing); falls back to the heap.
    // Never fails as such: without even a heap block, getMemory() answers null.
    MappedFile(const char* path, uint32_t size);
    // Keeps only the path, with no memory and without touching the file system: the
    // owner of a store it refused can still find and remove the file.
    explicit MappedFile(const char* path);
    // Releases the memory; the file stays on disk for its owner to remove.
    virtual ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // True when size bytes of the file are mapped. Sizes above 400000000 bytes and paths
    // that do not fit the path field are refused without touching the file system.
    bool openFile(const char* path, uint32_t size);
    // Unmaps or frees the memory; afterwards there is none and the size is 0.
    void Close();

    uint8_t* getMemory() const { return memory; }
    // The backing path, or "" when the given path was null or too long to keep.
    const char* getPath() const { return path; }

    static constexpr uint32_t kMaxMappedSize = 400000000u;
    static constexpr int kPathFieldSize = 1024;

private:
    // Copies src into the path field when it fits (with its NUL); otherwise leaves it empty.
    bool storePath(const char* src);

    char path[kPathFieldSize];
    uint32_t size;
    uint8_t* memory;
    bool memoryOnly;
};
