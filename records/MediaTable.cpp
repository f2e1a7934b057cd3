#include "records/MediaTable.h"

#include "util/Dictionary.h"

#include <cstddef>

namespace {

constexpr PaperSize kPaperSizes[] = {
    {"Letter", 1, true},       {"Legal", 5, true},         {"Statement", 6, false},
    {"Executive", 7, true},    {"A3", 8, true},            {"A4", 9, true},
    {"A5", 11, false},         {"B4", 12, true},           {"B5", 13, true},
    {"FanFoldGermanLegal", 14, true},                      {"Ledger", 17, true},
    {"Env10", 20, false},      {"EnvDL", 27, false},       {"EnvC5", 28, false},
    {"EnvC6", 31, false},      {"EnvMonarch", 37, false},  {"Postcard", 43, false},
    {"DoublePostcardRotated", 69, false},                  {"A6", 70, false},
    {"EnvChou3", 73, false},   {"JPNEnv4", 74, true},      {"A5Rotated", 78, false},
    {"EnvYoh3", 86, false},    {"B6", 88, false},          {"EnvYoh4", 91, true},
    {"8x13", 122, true},       {"Folio", 123, true},       {"Kai8", 125, true},
    {"Kai16", 126, true},      {"MLG", 132, true},         {"ILG", 133, true},
    {"ALG", 134, true},
};

constexpr MediaType kMediaTypes[] = {
    {"PlainRecycled", 0, true, false}, {"Plain", 1, true, false},      {"Recycled", 2, true, false},
    {"Color", 3, true, false},         {"Letterhead", 4, true, true},  {"Preprinted", 5, true, true},
    {"Prepunched", 6, true, true},     {"Labels", 7, false, false},    {"Bond", 8, false, false},
    {"Cardstock", 9, false, false},    {"Thick", 12, false, false},    {"Thick160", 13, false, false},
    {"Envelope", 14, false, false},    {"Thin", 15, true, false},      {"Plain90", 16, false, false},
    {"Thinner", 18, true, false},
};

constexpr InputSlot kInputSlots[] = {
    {"Automatic", 0}, {"Manual", 1}, {"Tray1", 2}, {"Tray2", 3}, {"Tray3", 4}, {"Tray4", 5},
};

template <typename Entry, size_t N>
const Entry* byName(const Entry (&table)[N], const char* name)
{
    if (!name)
        return nullptr;
    for (const Entry& entry : table)
        if (strCmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

template <typename Entry, size_t N>
const Entry* byCode(const Entry (&table)[N], uint8_t code)
{
    for (const Entry& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

} // namespace

const PaperSize* findPaperSize(const char* name)
{
    return byName(kPaperSizes, name);
}

const MediaType* findMediaType(const char* name)
{
    return byName(kMediaTypes, name);
}

const InputSlot* findInputSlot(const char* name)
{
    return byName(kInputSlots, name);
}

const PaperSize* paperSizeOfCode(uint8_t code)
{
    return byCode(kPaperSizes, code);
}

const MediaType* mediaTypeOfCode(uint8_t code)
{
    return byCode(kMediaTypes, code);
}

const InputSlot* inputSlotOfCode(uint8_t code)
{
    return byCode(kInputSlots, code);
}
