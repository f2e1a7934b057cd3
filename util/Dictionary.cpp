/*
 * Keeps copies of key and value strings in a vector and finds them by a linear search. Storing and
 * looking up both match through strCmp, and strdup2 makes the malloc copies that the destructor
 * and overwrites release with free.
 */
#include "util/Dictionary.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

Dictionary::~Dictionary()
{
    for (DicItem* item : items) {
        free(item->value);
        free(item->key);
        delete item;
    }
}

void Dictionary::setObjectForKey(const char* value, const char* key)
{
    if (!key || !value)
        return;
    for (DicItem* item : items) {
        if (strCmp(item->key, key) == 0) {
            // Copied before the old value is freed, so value may itself point into the entry being
            // replaced; pointers objectForKey gave out for it earlier dangle afterwards.
            char* copy = strdup2(value);
            if (!copy)
                return; // keep the old value rather than lose the entry
            free(item->value);
            item->value = copy;
            return;
        }
    }
    char* valueCopy = strdup2(value);
    char* keyCopy = strdup2(key);
    // free accepts null, so whichever copy succeeded is released and the store stays unchanged.
    if (!valueCopy || !keyCopy) {
        free(valueCopy);
        free(keyCopy);
        return;
    }
    items.push_back(new DicItem{valueCopy, keyCopy});
}

const char* Dictionary::objectForKey(const char* key) const
{
    if (!key)
        return nullptr;
    for (const DicItem* item : items)
        if (strCmp(item->key, key) == 0)
            return item->value;
    return nullptr;
}

int strCmp(const char* a, const char* b)
{
    if (a && b)
        return strcasecmp(a, b);
    if (!a && !b)
        return 0;
    return 1;
}

// s must not be null; the caller releases the result with free.
char* strdup2(const char* s)
{
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (!copy)
        return nullptr;
    memcpy(copy, s, n);
    return copy;
}
