// The printer's attributes as a client that keeps asking sees them: every full
// Get-Printer-Attributes answers the same, with the languages of the printer's labels once, and
// the labels themselves, in the client's language, where printer-strings-uri points.
#include "tests/app/AppServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

namespace {

constexpr int kRequests = 1000;

struct Answer {
    size_t bytes = 0;           // the encoded size of the reply
    int languages = 0;          // how many printer-strings-languages-supported it holds
    std::string languageValues; // the values of the first one, comma-separated
    std::string stringsUri;
};

// Get-Printer-Attributes for everything, asked in the natural language given.
Answer allAttributes(http_t* http, const apptest::AppServer& server, const std::string& printer,
                     const char* language = "en")
{
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ipp_attribute_t* natural = ippFindAttribute(request, "attributes-natural-language", IPP_TAG_LANGUAGE);
    ippSetString(request, &natural, 0, language);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, server.printerUri(printer).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "all");
    ipp_t* response = cupsDoRequest(http, request, server.printerResource(printer).c_str());
    Answer answer;
    if (response && ippGetStatusCode(response) == IPP_STATUS_OK) {
        answer.bytes = ippLength(response);
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response))
            if (ippGetName(a) && std::string(ippGetName(a)) == "printer-strings-languages-supported") {
                if (++answer.languages == 1) {
                    char values[256];
                    ippAttributeString(a, values, sizeof values);
                    answer.languageValues = values;
                }
            }
        if (ipp_attribute_t* uri = ippFindAttribute(response, "printer-strings-uri", IPP_TAG_URI))
            answer.stringsUri = ippGetString(uri, 0, nullptr);
    }
    ippDelete(response);
    return answer;
}

// The keys of a strings file: the first quoted text of each line that holds one.
std::set<std::string> keysOf(const std::string& strings)
{
    std::set<std::string> keys;
    std::istringstream lines(strings);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 1 && line[0] == '"')
            keys.insert(line.substr(1, line.find('"', 1) - 1));
    return keys;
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
    EXPECT_EQ(first.languageValues, "en,de,es,fr,it");
    Answer last = first;
    int differing = 0;
    for (int i = 2; i <= kRequests; ++i) {
        last = allAttributes(http, suite.server, "office");
        if (last.bytes != first.bytes || last.languages != 1 || last.languageValues != first.languageValues)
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

// Each language's labels where the printer points a client that asks in that language, and the
// keys of every translation the same as the English labels'.
TEST(PrinterAttributes, StringsUriServesTheLabelsInTheClientsLanguage)
{
    apptest::SuiteServer suite("office");
    ASSERT_TRUE(suite.started) << suite.error;
    http_t* http = apptest::connect(suite.server);
    ASSERT_NE(http, nullptr);
    const std::unique_ptr<http_t, void (*)(http_t*)> closer(http, httpClose);

    const struct {
        const char* language;
        const char* label; // one line the strings file holds
    } kLanguages[] = {
        {"en", "\"toner-save.strong\" = \"Strong (50 % toner)\";"},
        {"de", "\"toner-save\" = \"Tonersparmodus\";"},
        {"de-CH", "\"gray-reproduction.black-only\" = \"Nur schwarzer Toner\";"},
        {"fr", "\"toner-save\" = \"Économie de toner\";"},
        {"es", "\"gray-reproduction\" = \"Reproducción de grises\";"},
        {"it", "\"toner-save.light\" = \"Leggero (75% di toner)\";"},
    };
    std::set<std::string> englishKeys;
    for (const auto& l : kLanguages) {
        const Answer answer = allAttributes(http, suite.server, "office", l.language);
        ASSERT_FALSE(answer.stringsUri.empty()) << l.language;
        const std::string path =
            answer.stringsUri.substr(answer.stringsUri.find('/', answer.stringsUri.find("//") + 2));
        const std::string strings = apptest::httpGetText(suite.server, path);
        EXPECT_NE(strings.find(l.label), std::string::npos) << l.language << " " << answer.stringsUri << "\n"
                                                            << strings;
        const std::set<std::string> keys = keysOf(strings);
        if (englishKeys.empty())
            englishKeys = keys;
        EXPECT_EQ(keys, englishKeys) << l.language << "\n" << strings;
    }
    EXPECT_GE(englishKeys.size(), 7u);
    EXPECT_EQ(suite.server.ended(), "");
}
