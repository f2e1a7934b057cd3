// The PPD's option texts as CUPS shows them to a user in another language: for each language
// the PPD lists, a program running in that language (its LANG) reads the options and choices
// in it through CUPS's own ppdLocalize. cupstestppd (PpdTest.cpp) fails the PPD for any option
// or choice left untranslated.
#include <cups/ppd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// The PPD API is what CUPS's dialogs and lpoptions read PPDs with.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const std::string kPpd = std::string(MOSAIC_SOURCE_DIR) + "/ppd/mosaicPrint.ppd";

// The texts of the option and its choice as CUPS gives them to a program whose LANG is the one
// given ("option/choice"). CUPS takes the language once per process, so a child reads them.
std::string localized(const char* lang, const char* option, const char* choice)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setenv("LANG", lang, 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        std::string text = "unreadable";
        if (ppd_file_t* ppd = ppdOpenFile(kPpd.c_str())) {
            ppdLocalize(ppd);
            ppd_option_t* o = ppdFindOption(ppd, option);
            ppd_choice_t* c = o ? ppdFindChoice(o, choice) : nullptr;
            text = o && c ? std::string(o->text) + "/" + c->text : "missing";
            ppdClose(ppd);
        }
        const ssize_t written = write(fds[1], text.data(), text.size());
        _exit(written == (ssize_t)text.size() ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return text;
}

} // namespace

TEST(PpdTranslations, CupsShowsTheOptionsInTheUsersLanguage)
{
    const struct {
        const char* lang;
        const char* option;
        const char* choice;
        const char* text;
    } kCases[] = {
        {"C", "TonerSave", "Save", "Toner Save/Saving (50%)"},
        {"de_DE.UTF-8", "TonerSave", "Save", "Tonersparmodus/Stark (50 % Toner)"},
        {"de_AT.UTF-8", "GrayReproduction", "K", "Grauwiedergabe/Nur schwarzer Toner"},
        {"de_DE.UTF-8", "MediaType", "Cardstock", "Papiersorte/Karton"},
        {"fr_FR.UTF-8", "Duplex", "DuplexNoTumble", "Impression recto verso/Bord long (portrait)"},
        {"fr_CA.UTF-8", "TonerSave", "WeakSave", "Économie de toner/Légère (75 % de toner)"},
        {"es_ES.UTF-8", "InputSlot", "Manual", "Origen del papel/Alimentación manual"},
        {"es_MX.UTF-8", "PageSize", "EnvDL", "Tamaño del papel/Sobre DL"},
        {"it_IT.UTF-8", "Gradiation", "Fine", "Qualità di stampa/Alta (4 bit)"},
        {"it_IT.UTF-8", "ColorModel", "Gray", "Modalità colore/Scala di grigi"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(localized(c.lang, c.option, c.choice), c.text) << c.lang << " " << c.option << "=" << c.choice;
}

TEST(PpdTranslations, CupsLanguagesListsEveryTranslation)
{
    ppd_file_t* ppd = ppdOpenFile(kPpd.c_str());
    ASSERT_NE(ppd, nullptr);
    ppd_attr_t* languages = ppdFindAttr(ppd, "cupsLanguages", nullptr);
    ASSERT_NE(languages, nullptr);
    EXPECT_STREQ(languages->value, "en de fr es it");
    ppdClose(ppd);
}
