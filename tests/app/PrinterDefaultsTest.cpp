// The printer's defaults as an administrator sets them over IPP: each default the printer lists
// as settable takes a new value with Set-Printer-Attributes, answers it at once and still answers
// it after the server has been restarted; a value the printer does not support is refused and
// changes nothing.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// One row of the tables below. The value is added by a function because the attributes differ in
// their IPP type: enums, keywords and collections each need another ippAdd call.
struct Default {
    const char* attribute;           // what is set
    std::function<void(ipp_t*)> set; // adds the new value to a Set-Printer-Attributes request
    const char* expected;            // what the attribute answers afterwards contains
};

// A media-col with a single keyword member. Members of a collection belong to no attribute group,
// hence IPP_TAG_ZERO. The caller owns the result and has to ippDelete it or hand it to
// addMediaCol.
ipp_t* mediaCol(const char* member, const char* value)
{
    ipp_t* col = ippNew();
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, member, nullptr, value);
    return col;
}

// Uses up the caller's reference: ippAddCollection takes one of its own, so the ippDelete here
// leaves the collection alive inside the request. The caller must not touch col afterwards.
void addMediaCol(ipp_t* request, const char* attribute, ipp_t* col)
{
    ippAddCollection(request, IPP_TAG_PRINTER, attribute, col);
    ippDelete(col);
}

// Goes into the printer group, where Set-Printer-Attributes carries the values to change.
void addKeyword(ipp_t* request, const char* attribute, const char* value)
{
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, attribute, nullptr, value);
}

// The first test sets these in order on one printer and reads them all again after a restart, so a
// row must not undo what an earlier one expects. Two rows for one attribute therefore have to set
// different members of it.
const Default kDefaults[] = {
    {"print-quality-default",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", IPP_QUALITY_HIGH); },
     "print-quality-default=high"},
    {"print-color-mode-default",
     [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr, "monochrome");
     },
     "print-color-mode-default=monochrome"},
    {"print-content-optimize-default",
     [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-content-optimize-default", nullptr, "photo");
     },
     "print-content-optimize-default=photo"},
    {"sides-default",
     [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-default", nullptr, "two-sided-long-edge");
     },
     "sides-default=two-sided-long-edge"},
    {"media-default",
     [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, "na_letter_8.5x11in");
     },
     "media-default=na_letter_8.5x11in"},
    {"media-col-default",
     [](ipp_t* r) {
         ipp_t* col = mediaCol("media-source", "tray-2");
         // The request keeps its own reference, so the local one can be dropped right after.
         ippAddCollection(r, IPP_TAG_PRINTER, "media-col-default", col);
         ippDelete(col);
     },
     "media-source=tray-2"},
    {"media-col-default",
     [](ipp_t* r) {
         // Names the type only. The check after the restart still looks for tray-2 from the row
         // before, so setting one member has to leave the other as it was.
         ipp_t* col = mediaCol("media-type", "stationery-letterhead");
         ippAddCollection(r, IPP_TAG_PRINTER, "media-col-default", col);
         ippDelete(col);
     },
     "media-type=stationery-letterhead"},
    {"toner-save-default",
     [](ipp_t* r) { ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "toner-save-default", nullptr, "strong"); },
     "toner-save-default=strong"},
    {"gray-reproduction-default",
     [](ipp_t* r) {
         ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "gray-reproduction-default", nullptr, "four-toners");
     },
     "gray-reproduction-default=four-toners"},
};

// Values the printer does not support: `expected` is the attribute whose answer must not change.
const Default kRefused[] = {
    {"sides-default", [](ipp_t* r) { addKeyword(r, "sides-default", "three-sided"); }, "sides-default"},
    {"toner-save-default", [](ipp_t* r) { addKeyword(r, "toner-save-default", "heavy"); }, "toner-save-default"},
    {"gray-reproduction-default", [](ipp_t* r) { addKeyword(r, "gray-reproduction-default", "cmy-only"); },
     "gray-reproduction-default"},
    {"print-quality-default",
     [](ipp_t* r) { ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "print-quality-default", 99); },
     "print-quality-default"},
    {"print-content-optimize-default", [](ipp_t* r) { addKeyword(r, "print-content-optimize-default", "poster"); },
     "print-content-optimize-default"},
    {"media-default", [](ipp_t* r) { addKeyword(r, "media-default", "no_such_size"); }, "media-default"},
    {"media-col-default", [](ipp_t* r) { addMediaCol(r, "media-col-default", mediaCol("media-source", "tray-9")); },
     "media-col-default"},
    {"media-col-default", [](ipp_t* r) { addMediaCol(r, "media-col-default", mediaCol("media-type", "parchment")); },
     "media-col-default"},
    {"media-col-default",
     [](ipp_t* r) { addMediaCol(r, "media-col-default", mediaCol("media-size-name", "no_such_size")); },
     "media-col-default"},
    {"media-col-ready",
     [](ipp_t* r) { addMediaCol(r, "media-col-ready", mediaCol("media-size-name", "no_such_size")); },
     "media-col-ready"},
    {"media-col-default",
     [](ipp_t* r) {
         // A size of 0 by 0, nested two deep: the dimensions sit in media-size, and that sits in
         // media-col.
         ipp_t* size = ippNew();
         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 0);
         ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 0);
         ipp_t* col = ippNew();
         ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
         // Safe to drop before the request is sent, since col holds its own reference to the size.
         ippDelete(size);
         addMediaCol(r, "media-col-default", col);
     },
     "media-col-default"},
};

// Set-Printer-Attributes with one value; the status and its message.
std::string setDefault(const apptest::AppServer& server, const std::string& printer, const Default& d)
{
    // Each call has a connection of its own, so one row's request leaves nothing behind on the
    // connection for the next.
    http_t* http = apptest::connect(server);
    if (!http)
        return "no connection";
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    // Comes after the operation attributes because IPP wants their group ahead of the printer
    // group, which the row fills.
    d.set(request);
    // cupsDoRequest frees the request itself, so only the reply is left to delete; ippDelete
    // accepts the null of a request that got none.
    ippDelete(cupsDoRequest(http, request, server.printerResource(printer).c_str()));
    httpClose(http);
    // The status keyword comes first, so that callers can test how the text begins and still print
    // the server's message.
    return std::string(ippErrorString(cupsLastError())) + " " + cupsLastErrorString();
}

// The attribute's answer, as "name=value", or "" when it has none.
std::string answer(const apptest::AppServer& server, const std::string& printer, const char* attribute)
{
    // One attribute is asked for, so only the first entry matters.
    const std::vector<std::string> found = apptest::printerAttributes(server, printer, {attribute});
    return found.empty() ? "" : found[0];
}

} // namespace

TEST(PrinterDefaults, EachSettableDefaultIsSetOverIppAndSurvivesARestart)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    const std::string settable = answer(suite.server, "office", "printer-settable-attributes-supported");
    for (const Default& d : kDefaults) {
        EXPECT_NE(settable.find(d.attribute), std::string::npos) << d.attribute << " is not listed: " << settable;
        const std::string status = setDefault(suite.server, "office", d);
        // rfind from position 0 matches only at the very start, so this checks the status keyword
        // and leaves the message after it free.
        EXPECT_EQ(status.rfind("successful-ok", 0), 0u) << d.expected << ": " << status;
        EXPECT_NE(answer(suite.server, "office", d.attribute).find(d.expected), std::string::npos)
            << d.expected << ": " << answer(suite.server, "office", d.attribute);
    }
    // The first server has to be gone before another one starts on its folder.
    ASSERT_TRUE(suite.server.shutdown()) << suite.server.ended();

    apptest::AppServer again(suite.dir.path);
    std::string error;
    ASSERT_TRUE(again.start(&error)) << error;
    // A loop of its own, after every row has been set: it shows both that the values were stored
    // and that no later row changed an earlier one's.
    for (const Default& d : kDefaults)
        EXPECT_NE(answer(again, "office", d.attribute).find(d.expected), std::string::npos)
            << d.expected << " after the restart: " << answer(again, "office", d.attribute);
    EXPECT_TRUE(again.shutdown()) << again.ended();
}

TEST(PrinterDefaults, AnUnsupportedValueIsRefusedAndChangesNothing)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    for (const Default& d : kRefused) {
        // Read afresh for each row, so the test depends on no particular default and a change made
        // by one row is not blamed on the next.
        const std::string before = answer(suite.server, "office", d.expected);
        const std::string status = setDefault(suite.server, "office", d);
        EXPECT_EQ(status.rfind("client-error-attributes-or-values-not-supported", 0), 0u)
            << d.attribute << ": " << status;
        // Fatal, so that a value that brings the server down is named here instead of making all
        // later rows fail.
        ASSERT_EQ(suite.server.ended(), "") << d.attribute;
        EXPECT_EQ(answer(suite.server, "office", d.expected), before) << d.attribute;
    }
}
