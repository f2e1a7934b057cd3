// A large zero-filled block for one halftoned plane of a page, backed by a temporary file
// when it can be, so that a page plane can live on disk instead of in memory. The file has
// no name from the moment it exists: nothing is left behind, whatever ends the process.
// Disk blocks are reserved range by range as the page is written, and given back once a
// range is no longer needed, so a page takes the disk space of the bands in use.
#pragma once

#include <cstdint>

class MappedFile {
public:
    // size bytes in a file in `folder` (null: $TMPDIR, else /tmp), or in a zero-filled heap
    // block when `inMemory` is set or the file cannot be made or mapped; without even that,
    // memory() answers null.
    explicit MappedFile(uint64_t size, const char* folder = nullptr, bool inMemory = false);
    // Whether the folder (as above) has `bytes` free for files.
    static bool roomFor(uint64_t bytes, const char* folder = nullptr);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    uint8_t* memory() const { return block; }
    uint64_t size() const { return length; }
    bool fileBacked() const { return fd >= 0; }

    // Reserves the disk blocks of a range before it is written: a write through the mapping
    // to a block the full disk cannot give would end the process. False when the disk is
    // full. Always true for a heap block.
    bool reserve(uint64_t offset, uint64_t bytes);
    // The range will not be read again: the memory and disk blocks of the whole pages in it
    // are given back, and they read as zeros. Ranges are cut at the end of the block.
    void release(uint64_t offset, uint64_t bytes);

    // The range is done with for now: a file-backed block lets its pages go from this
    // process's memory (they stay in the file and come back when read); a heap block keeps
    // them.
    void evict(uint64_t offset, uint64_t bytes);

private:
    // The whole memory pages inside the range (cut at the end of the block); false when there
    // are none.
    bool wholePages(uint64_t offset, uint64_t bytes, uintptr_t* first, uintptr_t* end) const;

    uint8_t* block = nullptr;
    uint64_t length = 0;
    int fd = -1;
};

// A new file in `folder` (null: $TMPDIR, else /tmp) that has no name: O_TMPFILE where the
// file system has it, else a fresh name removed at once. -1 when none can be made.
int openUnnamedFile(const char* folder);
