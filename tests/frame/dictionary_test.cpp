/*
 * Checks that CDictionary finds keys without regard to case, keeps its own copies of values and
 * ignores null, and that the string helpers handle null and odd paths.
 */
#include "util/Dictionary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(Dictionary, KeysMatchWithoutCaseAndKeepTheirFirstSpelling)
{
    CDictionary d;
    d.setObjectForKey("A4", "PageSize");
    d.setObjectForKey("Letter", "pagesize");
    EXPECT_STREQ(d.objectForKey("PAGESIZE"), "Letter");
    EXPECT_EQ(d.objectForKey("Duplex"), nullptr);
    EXPECT_EQ(d.objectForKey(nullptr), nullptr);
}

TEST(Dictionary, NullKeyOrValueChangesNothingAndValuesAreCopies)
{
    CDictionary d;
    char value[] = "Plain";
    d.setObjectForKey(value, "MediaType");
    value[0] = 'X';
    d.setObjectForKey(nullptr, "MediaType");
    d.setObjectForKey("Thick", nullptr);
    EXPECT_STREQ(d.objectForKey("mediatype"), "Plain");
}

TEST(StringHelpers, StrCmpIsNullSafeAndIgnoresCase)
{
    EXPECT_EQ(strCmp(nullptr, nullptr), 0);
    // A null on one side gives 1 in either order, so this result says unequal, not greater.
    EXPECT_EQ(strCmp(nullptr, "a"), 1);
    EXPECT_EQ(strCmp("a", nullptr), 1);
    EXPECT_EQ(strCmp("DuplexTumble", "duplextumble"), 0);
    EXPECT_LT(strCmp("A4", "B5"), 0);
    EXPECT_EQ(strLenth(nullptr), 0);
    EXPECT_EQ(strLenth("abc"), 3);
}

TEST(StringHelpers, GetParentPath)
{
    // The result runs from the second slash to the last: /a//b/ gives //b/, and a path with fewer
    // than two slashes gives an empty string.
    struct Case {
        const char* path;
        const char* parent;
    } cases[] = {
        {"/usr/lib/cups/filter/mosaicPrint", "/lib/cups/filter/"},
        {"/a/b", "/"},
        {"a/b", ""},
        {"", ""},
        {"a/b/c", "/"},
        {"/a//b/", "//b/"},
    };
    for (const Case& c : cases) {
        char* parent = getParentPath(c.path);
        ASSERT_NE(parent, nullptr) << c.path;
        EXPECT_STREQ(parent, c.parent) << c.path;
        // The caller owns the result and releases it with free.
        free(parent);
    }
    EXPECT_EQ(getParentPath(nullptr), nullptr);
}

TEST(StringHelpers, GetParentPathLooksAtTheFirst1024CharactersOnly)
{
    // The slashes are at 0, 2 and 1103, the last beyond the limit, so the second is also the last
    // one seen.
    std::string path = "/a/" + std::string(1100, 'x') + "/tail";
    char* parent = getParentPath(path.c_str());
    ASSERT_NE(parent, nullptr);
    EXPECT_STREQ(parent, "/"); // the slash after 1100 characters is not seen
    free(parent);
}
