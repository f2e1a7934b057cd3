// What the kernel knows of the file behind a store's memory: the store keeps its file to
// itself, so the tests find it through /proc/self/maps and /proc/self/fd.
#pragma once

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct BackingFile {
    bool found = false;  // memory starts a mapping of an open file
    bool shared = false; // mapped shared, so the file and the memory are one
    std::string name;    // as the kernel shows it: "<folder>/... (deleted)" once it has no name
    struct stat st {};   // of the open file; st_nlink 0 when no directory holds it
};

inline BackingFile backingOf(const void* memory)
{
    BackingFile backing;
    std::ifstream maps("/proc/self/maps");
    unsigned long inode = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0, ino = 0;
        char perms[5] = "";
        int nameAt = 0;
        if (sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %lu %n", &start, &end, perms, &ino, &nameAt) < 4)
            continue;
        if (start != reinterpret_cast<uintptr_t>(memory) || ino == 0)
            continue;
        backing.shared = perms[3] == 's';
        backing.name = line.substr(static_cast<size_t>(nameAt));
        inode = ino;
        break;
    }
    if (inode == 0)
        return backing;
    // The descriptor the store holds is the one open on the same file.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(fds)) {
            char link[4096];
            const std::string entry = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(entry.c_str(), link, sizeof link - 1);
            struct stat st;
            if (n <= 0 || std::string(link, static_cast<size_t>(n)) != backing.name)
                continue;
            if (fstat(atoi(e->d_name), &st) == 0 && st.st_ino == inode) {
                backing.st = st;
                backing.found = true;
                break;
            }
        }
        closedir(fds);
    }
    return backing;
}

// Disk bytes the file behind memory holds, or -1 when there is none.
inline int64_t allocatedBytes(const void* memory)
{
    const BackingFile backing = backingOf(memory);
    return backing.found ? static_cast<int64_t>(backing.st.st_blocks) * 512 : -1;
}

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

inline std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A folder path of at least `length` characters, made of nested directories under base
// (made as well).
inline std::string nestedFolder(const std::string& base, size_t length)
{
    std::string path = base;
    mkdir(path.c_str(), 0700);
    while (path.size() < length) {
        path += "/" + std::string(150, 'd');
        mkdir(path.c_str(), 0700);
    }
    return path;
}

// A tmpfs of the given size mounted at path while the object lives; needs root.
struct SmallTmpfs {
    SmallTmpfs(const std::string& at, const std::string& size) : path(at)
    {
        mkdir(path.c_str(), 0700);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
        error = mounted ? 0 : errno;
    }
    ~SmallTmpfs()
    {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    std::string path;
    bool mounted = false;
    int error = 0;
};
