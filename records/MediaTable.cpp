/*
 * Keeps the media tables and answers questions about them by scanning from the top. The public
 * functions are thin fronts that pick a table and pass it to one of the templates, which match on
 * PPD name, code or IPP name. A hit points into the constant table itself, so it stays valid for
 * the whole run and must not be freed; a miss is null. The two duplex checks take such pointers,
 * and null means something different for paper than for media type.
 */
#include "records/MediaTable.h"

#include "util/Dictionary.h"

#include <cstddef>
#include <cstring>

namespace {

// Codes are unique in this table. 255 must stay free, since paperSizeCode() gives it to names not
// found here. A size whose last field is null can be found by PPD name and by code only.
constexpr PaperSize kPaperSizes[] = {
    {"Letter", 1, true, "na_letter_8.5x11in"},
    {"Legal", 5, true, "na_legal_8.5x14in"},
    {"Statement", 6, false, "na_invoice_5.5x8.5in"},
    {"Executive", 7, true, "na_executive_7.25x10.5in"},
    {"A3", 8, true, "iso_a3_297x420mm"},
    {"A4", 9, true, "iso_a4_210x297mm"},
    {"A5", 11, false, "iso_a5_148x210mm"},
    {"B4", 12, true, "jis_b4_257x364mm"},
    {"B5", 13, true, "jis_b5_182x257mm"},
    {"FanFoldGermanLegal", 14, true, "na_foolscap_8.5x13in"},
    {"Ledger", 17, true, "na_ledger_11x17in"},
    {"Env10", 20, false, "na_number-10_4.125x9.5in"},
    {"EnvDL", 27, false, "iso_dl_110x220mm"},
    {"EnvC5", 28, false, "iso_c5_162x229mm"},
    {"EnvC6", 31, false, "iso_c6_114x162mm"},
    {"EnvMonarch", 37, false, "na_monarch_3.875x7.5in"},
    {"Postcard", 43, false, "jpn_hagaki_100x148mm"},
    {"DoublePostcardRotated", 69, false, "jpn_oufuku_148x200mm"},
    {"A6", 70, false, "iso_a6_105x148mm"},
    {"EnvChou3", 73, false, "jpn_chou3_120x235mm"},
    {"JPNEnv4", 74, true, "jpn_chou4_90x205mm"},
    {"A5Rotated", 78, false, "om_a5-landscape_210x148mm"},
    {"EnvYoh3", 86, false, "om_you3_98x148mm"},
    {"B6", 88, false, "jis_b6_128x182mm"},
    {"EnvYoh4", 91, true, "jpn_you4_105x235mm"},
    {"8x13", 122, true, "na_govt-legal_8x13in"},
    {"Folio", 123, true, "om_folio_210x330mm"},
    {"Kai8", 125, true, "om_8k_270x390mm"},
    {"Kai16", 126, true, "om_16k_195x270mm"},
    {"MLG", 132, true, nullptr},
    {"ILG", 133, true, nullptr},
    {"ALG", 134, true, nullptr},
};

// IPP keywords: PWG 5100.7's where one fits, the printer's own settings under names of ours.
constexpr MediaType kMediaTypes[] = {
    {"PlainRecycled", 0, true, false, "stationery-plain-recycled"},
    {"Plain", 1, true, false, "stationery"},
    {"Recycled", 2, true, false, "stationery-recycled"},
    {"Color", 3, true, false, "stationery-colored"},
    {"Letterhead", 4, true, true, "stationery-letterhead"},
    {"Preprinted", 5, true, true, "stationery-preprinted"},
    {"Prepunched", 6, true, true, "stationery-prepunched"},
    {"Labels", 7, false, false, "labels"},
    {"Bond", 8, false, false, "stationery-bond"},
    {"Cardstock", 9, false, false, "cardstock"},
    {"Thick", 12, false, false, "stationery-heavyweight"},
    {"Thick160", 13, false, false, "stationery-heavyweight-160"},
    {"Envelope", 14, false, false, "envelope"},
    {"Thin", 15, true, false, "stationery-lightweight"},
    {"Plain90", 16, false, false, "stationery-plain-90"},
    {"Thinner", 18, true, false, "stationery-extra-lightweight"},
};

// Tray n has code n + 1, because Automatic and Manual take 0 and 1.
constexpr InputSlot kInputSlots[] = {
    {"Automatic", 0, "auto"}, {"Manual", 1, "manual"}, {"Tray1", 2, "tray-1"},
    {"Tray2", 3, "tray-2"},   {"Tray3", 4, "tray-3"},  {"Tray4", 5, "tray-4"},
};

// Taking the array by reference carries its length in the type, so adding a row needs no other
// change. strCmp is for PPD names and strcmp for IPP names; swapping them would change which
// spellings match.
template <typename Entry, size_t N> const Entry* byName(const Entry (&table)[N], const char* name)
{
    if (!name)
        return nullptr;
    for (const Entry& entry : table)
        if (strCmp(entry.name, name) == 0)
            return &entry;
    return nullptr;
}

// Codes have gaps (paper goes from 1 to 5), so a code cannot serve as an index into the table.
template <typename Entry, size_t N> const Entry* byCode(const Entry (&table)[N], uint8_t code)
{
    for (const Entry& entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// The member pointer selects the column to search, as the name lies in `pwg` for papers and in
// `ipp` for the other two.
template <typename Entry, size_t N>
const Entry* byIppName(const Entry (&table)[N], const char* Entry::*field, const char* name)
{
    if (!name)
        return nullptr;
    // The column is tested first because strcmp must not get the null that MLG, ILG and ALG hold
    // there.
    for (const Entry& entry : table)
        if (entry.*field && strcmp(entry.*field, name) == 0)
            return &entry;
    return nullptr;
}

template <typename Entry, size_t N> MediaList<Entry> listOf(const Entry (&table)[N])
{
    return {table, N};
}

} // namespace

MediaList<PaperSize> paperSizes()
{
    return listOf(kPaperSizes);
}

MediaList<MediaType> mediaTypes()
{
    return listOf(kMediaTypes);
}

MediaList<InputSlot> inputSlots()
{
    return listOf(kInputSlots);
}

const MediaType* findIppMediaType(const char* ipp)
{
    return byIppName(kMediaTypes, &MediaType::ipp, ipp);
}

const InputSlot* findIppInputSlot(const char* ipp)
{
    return byIppName(kInputSlots, &InputSlot::ipp, ipp);
}

// "iso_a4_210x297mm" matches no PPD name, so the second search finds it and returns the A4 row. A
// null name falls through both and gives null.
const PaperSize* findPaperSize(const char* name)
{
    if (const PaperSize* size = byName(kPaperSizes, name))
        return size;
    return byIppName(kPaperSizes, &PaperSize::pwg, name);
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

bool mediaTypeTurns(const MediaType* type)
{
    return !type || type->duplex;
}

// A null paper answers false before the type is looked at. A4 with Plain turns, but A4 with Labels
// and A5 with Plain do not.
bool sheetTurns(const PaperSize* paper, const MediaType* type)
{
    return paper && paper->duplex && mediaTypeTurns(type);
}
