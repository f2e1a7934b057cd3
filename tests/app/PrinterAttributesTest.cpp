// The printer's attributes as a client that keeps asking sees them: every full
// Get-Printer-Attributes answers the same, with the languages of the printer's labels once, and
// the labels themselves where printer-strings-uri points.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kRequests = 1000;

struct Answer {
    size_t bytes = 0;     // the encoded size of the reply
    int languages = 0;    // how many printer-strings-languages-supported it holds
    std::string stringsUri;
};

Answer allAttributes(http_t* http, const apptest::AppServer& server, const std::string& printer)
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t* response = cupsDoRequest(http, request, server.printerResource(printer).c_str());
    Answer answer;
    if (response && ippGetStatusCode(response) == IPP_STATUS_OK) {
        answer.bytes = ippLength(response);
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
            if (ippGetName(a) && std::string(ippGetName(a)) == "printer-strings-languages-supported")
                ++answer.languages;
        if (ipp_attribute_t* uri = ippFindAttribute(response, "printer-strings-uri", IPP_TAG_URI))
            answer.stringsUri = ippGetString(uri, 0, nullptr);
    }
    ippDelete(response);
    return answer;
}

} // namespace

TEST(PrinterAttributes, AThousandFullRequestsAnswerTheSameWithTheLabelsLanguageOnce)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    http_t* http = apptest::connect(suite.server);
    ASSERT_NE(http, nullptr);
    const std::unique_ptr<http_t, void (*)(http_t*)> closer(http, httpClose);

    const Answer first = allAttributes(http, suite.server, "office");
    ASSERT_GT(first.bytes, 0u) << cupsLastErrorString();
    EXPECT_EQ(first.languages, 1);
    Answer last = first;
    int differing = 0;
    for (int i = 2; i <= kRequests; ++i) {
        last = allAttributes(http, suite.server, "office");
        if (last.bytes != first.bytes || last.languages != 1)
            ++differing;
        if (i == 300 || i == kRequests)
            RecordProperty("bytes_after_" + std::to_string(i), (int)last.bytes);
    }
    RecordProperty("bytes_first", (int)first.bytes);
    EXPECT_EQ(differing, 0) << "first reply " << first.bytes << " bytes, reply " << kRequests << ": " << last.bytes
                            << " bytes with " << last.languages << " printer-strings-languages-supported";

    // The labels, where IPP clients fetch them.
    ASSERT_FALSE(last.stringsUri.empty());
    const std::string path = last.stringsUri.substr(last.stringsUri.find('/', last.stringsUri.find("//") + 2));
    const std::string strings = apptest::httpGetText(suite.server, path);
    EXPECT_NE(strings.find("\"toner-save.strong\" = \"Strong (50 % toner)\";"), std::string::npos) << strings;
    EXPECT_EQ(suite.server.ended(), "");
}
