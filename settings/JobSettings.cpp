/*
 * Maps a job's quality and toner saving to fixed values.
 */
#include "settings/JobSettings.h"

#include "util/Dictionary.h"

namespace {

// Rows follow the order of the Quality enumerators, which index this table.
constexpr QualityInfo kQualities[] = {
    {"Fast", 1, 256},
    {"Standard", 2, 128},
    {"Fine", 4, 64},
};

} // namespace

const QualityInfo& qualityInfo(Quality quality)
{
    return kQualities[static_cast<int>(quality)];
}

bool findQuality(const char* name, Quality* quality)
{
    for (int q = 0; q < 3; ++q)
        if (strCmp(kQualities[q].name, name) == 0) {
            *quality = static_cast<Quality>(q);
            return true;
        }
    // An unknown name leaves *quality untouched.
    return false;
}

float tonerShare(TonerSave level)
{
    switch (level) {
    case TonerSave::Light:
        return 0.75f;
    case TonerSave::Strong:
        return 0.5f;
    // None, like any unlisted value, prints the full amount.
    default:
        return 1.0f;
    }
}
