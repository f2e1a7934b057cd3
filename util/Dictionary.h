// The job's option store: named text values, names matched without regard to case,
// kept in order of first insertion. Plus the null-safe string helpers used with it.
#pragma once

#include <vector>

struct DicItem {
    char* value; // the object
    char* key;
};

class Dictionary {
public:
    Dictionary() = default;
    virtual ~Dictionary();
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // Stores a copy of value under key; a key equal under strCmp keeps its first spelling.
    void setObjectForKey(const char* value, const char* key);
    // The stored value (owned by the store), or null when absent.
    const char* objectForKey(const char* key) const;

private:
    std::vector<DicItem*> items;
};

// Case-insensitive compare; two nulls are equal, exactly one null is unequal (1).
int strCmp(const char* a, const char* b);
char* strdup2(const char* s);
