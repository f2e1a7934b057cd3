/*
 * Checks a string dictionary and the strCmp helper: lookups ignore case, and a missing or null key
 * gives null.
 */
#include "util/Dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Dictionary, KeysMatchWithoutCaseAndKeepTheirFirstSpelling)
{
    Dictionary d;
    d.setObjectForKey("A4", "PageSize");
    d.setObjectForKey("Letter", "pagesize");
    EXPECT_STREQ(d.objectForKey("PAGESIZE"), "Letter");
    EXPECT_EQ(d.objectForKey("Duplex"), nullptr);
    EXPECT_EQ(d.objectForKey(nullptr), nullptr);
}

TEST(Dictionary, NullKeyOrValueChangesNothingAndValuesAreCopies)
{
    Dictionary d;
    char value[] = "Plain";
    d.setObjectForKey(value, "MediaType");
    // Changing the caller's array after the store shows that the dictionary holds its own copy.
    value[0] = 'X';
    d.setObjectForKey(nullptr, "MediaType");
    d.setObjectForKey("Thick", nullptr);
    EXPECT_STREQ(d.objectForKey("mediatype"), "Plain");
}

TEST(StringHelpers, StrCmpIsNullSafeAndIgnoresCase)
{
    EXPECT_EQ(strCmp(nullptr, nullptr), 0);
    // One null gives 1 on either side, so only two non-null strings are ordered.
    EXPECT_EQ(strCmp(nullptr, "a"), 1);
    EXPECT_EQ(strCmp("a", nullptr), 1);
    EXPECT_EQ(strCmp("DuplexTumble", "duplextumble"), 0);
    EXPECT_LT(strCmp("A4", "B5"), 0);
}
