#include "util/Dictionary.h"

#include "util/CUPSDebug.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

CDictionary::~CDictionary()
{
    for (DicItem* item : items) {
        free(item->value);
        free(item->key);
        delete item;
    }
}

void CDictionary::setObjectForKey(const char* value, const char* key)
{
    if (!key || !value)
        return;
    for (DicItem* item : items) {
        if (strCmp(item->key, key) == 0) {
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
    if (!valueCopy || !keyCopy) {
        free(valueCopy);
        free(keyCopy);
        return;
    }
    items.push_back(new DicItem{valueCopy, keyCopy});
}

const char* CDictionary::objectForKey(const char* key) const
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

int strLenth(const char* s)
{
    return s ? (int)strlen(s) : 0;
}

char* strdup2(const char* s)
{
    size_t n = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (!copy)
        return nullptr;
    memcpy(copy, s, n);
    return copy;
}

char* getParentPath(const char* path)
{
    if (!path)
        return nullptr;
    const size_t kSize = 1024;
    char* out = static_cast<char*>(calloc(kSize, 1));
    if (!out)
        return nullptr;
    // Find the second and the last '/' within the first kSize characters.
    long second = -1, last = -1;
    int slashes = 0;
    for (size_t i = 0; i < kSize && path[i]; ++i) {
        if (path[i] != '/')
            continue;
        if (++slashes == 2)
            second = (long)i;
        last = (long)i;
    }
    if (slashes >= 2) {
        // second >= 1 and last < kSize, so the stretch leaves room for the terminator.
        memcpy(out, path + second, (size_t)(last - second + 1));
    }
    return out;
}

char* readFileForPath(const char* path)
{
    CPSDebugLog("readFileForPath");
    FILE* f = fopen(path, "rb");
    if (!f) {
        CPSDebugLog("the file is nil");
        return nullptr;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    char* buf = size >= 0 ? static_cast<char*>(calloc((size_t)size + 1, 1)) : nullptr;
    if (!buf) {
        fclose(f);
        CPSDebugLog("the malloc memery error");
        return nullptr;
    }
    fseek(f, 0, SEEK_SET);
    if (size > 0)
        (void)fread(buf, (size_t)size, 1, f);
    fclose(f);
    return buf;
}

long lengthOfFile(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        CPSDebugLog("the file is nils");
        return 0;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return size;
}

char* pathOfCurrent()
{
    return getcwd(nullptr, 0);
}
