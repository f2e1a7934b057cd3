/*
 * Checks that tonerLevelsFile builds a path only from a plain queue name and that markerAttributes
 * prints a TonerLevels as one line of marker attributes.
 */
#include "filter/TonerReport.h"

#include <gtest/gtest.h>

TEST(TonerReport, TheLevelsFileIsInTheCacheFolderOnlyForQueueNamesThatAreFileNames)
{
    struct Case {
        const char* cache;
        const char* queue;
        const char* file;
    } cases[] = {
        {"/var/cache/cups", "Mosaic_Color-2.b", "/var/cache/cups/mosaicPrint-Mosaic_Color-2.b.toner"},
        {"/var/cache/cups", "../../etc/passwd", ""},
        {"/var/cache/cups", "a/b", ""},
        {"/var/cache/cups", ".hidden", ""},
        {"/var/cache/cups", "with space", ""},
        {"/var/cache/cups", "", ""},
        {"/var/cache/cups", nullptr, ""},
        {"", "mosaic", ""},
        {nullptr, "mosaic", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tonerLevelsFile(c.cache, c.queue), c.file) << (c.queue ? c.queue : "(none)");
}

TEST(TonerReport, MarkerAttributesListEveryTonerInOrder)
{
    TonerLevels levels;
    levels.setYield(kYellowToner, 1000);
    TonerUse use;
    // The yield counts A4 pages (210 by 297 mm) at 5 % cover: 1000 pages are 3,118,500 square mm,
    // and using half of that leaves level 50.
    use.covered[kYellowToner] = 0.5 * 1000 * 0.05 * 210 * 297; // half the cartridge
    levels.add(use);
    // Yellow's 50 comes third, and the toners without use stay at 100.
    EXPECT_EQ(markerAttributes(levels),
              "marker-colors=#00FFFF,#FF00FF,#FFFF00,#000000 marker-levels=100,100,50,100 "
              "marker-low-levels=10,10,10,10 marker-names='Cyan Toner,Magenta Toner,Yellow Toner,Black Toner' "
              "marker-types=toner,toner,toner,toner");
}
