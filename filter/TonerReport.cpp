/*
 * Turns toner use and stored level estimates into CUPS messages and marker attributes. Job ends
 * and cartridge changes both edit the file named by tonerLevelsFile through TonerLevels::update,
 * and the resulting levels are formatted by markerAttributes. An empty file name means that
 * nothing is kept between jobs. The yields come from the queue's options and are applied again
 * before each report.
 */
#include "filter/TonerReport.h"

#include "filter/CUPSFilter.h"

#include <cctype>
#include <strings.h>

namespace {

// Indexed by Toner, like kColours and kCommands below, so all three must keep the enum's order.
const char* const kYieldOptions[kTonerCount] = {"CyanTonerYield", "MagentaTonerYield", "YellowTonerYield",
                                                "BlackTonerYield"};
const char* const kColours[kTonerCount] = {"#00FFFF", "#FF00FF", "#FFFF00", "#000000"};

} // namespace

std::string tonerLevelsFile(const char* cacheDir, const char* queue)
{
    // The caller passes getenv results, which are null when the variable is unset.
    if (!cacheDir || !*cacheDir || !queue || !*queue || *queue == '.')
        return "";
    // The cast matters because isalnum is undefined for negative char values. A '/' is refused
    // here, so a queue name cannot add a folder to the path.
    for (const char* c = queue; *c; ++c)
        if (!isalnum((unsigned char)*c) && *c != '-' && *c != '_' && *c != '.')
            return "";
    // For example, "/var/cache/cups" and "Office" give "/var/cache/cups/mosaicPrint-Office.toner".
    return std::string(cacheDir) + "/mosaicPrint-" + queue + ".toner";
}

void applyTonerYields(const CUPSFilter& filter, TonerLevels* levels)
{
    for (int t = 0; t < kTonerCount; ++t) {
        // An option that is not set leaves the yield already in the levels.
        if (const char* value = filter.stringForOption(kYieldOptions[t]))
            levels->setYieldFrom((Toner)t, value);
    }
}

std::string markerAttributes(const TonerLevels& levels)
{
    std::string colours, percents, lows, names, types;
    for (int t = 0; t < kTonerCount; ++t) {
        // The comma goes before every entry but the first, so the five lists stay parallel:
        // position t in each describes the same toner.
        const char* comma = t ? "," : "";
        colours += std::string(comma) + kColours[t];
        percents += comma + std::to_string(levels.percent((Toner)t));
        lows += comma + std::to_string(TonerLevels::kLowPercent);
        names += std::string(comma) + tonerName((Toner)t);
        types += std::string(comma) + "toner";
    }
    return "marker-colors=" + colours + " marker-levels=" + percents + " marker-low-levels=" + lows +
           " marker-names='" + names + "' marker-types=" + types;
}

void reportTonerLevels(const CUPSFilter& filter, const std::string& levelsFile, CupsMessageSink& messages)
{
    TonerLevels levels = levelsFile.empty() ? TonerLevels() : TonerLevels::read(levelsFile);
    // Changes only this local copy; the file is not written here.
    applyTonerYields(filter, &levels);
    messages.attributes(markerAttributes(levels).c_str());
}

bool newCartridgeCommand(const std::string& command, Toner* toner)
{
    static const char* const kCommands[kTonerCount] = {"NewCyanCartridge", "NewMagentaCartridge", "NewYellowCartridge",
                                                       "NewBlackCartridge"};
    // Case is ignored, and *toner is left untouched when nothing matches.
    for (int t = 0; t < kTonerCount; ++t)
        if (strcasecmp(command.c_str(), kCommands[t]) == 0) {
            *toner = (Toner)t;
            return true;
        }
    return false;
}

bool noteNewCartridge(Toner toner, const CUPSFilter& filter, const std::string& levelsFile, CupsMessageSink& messages)
{
    // This text serves the empty file name, where the || skips update; otherwise update gets the
    // string to put its own reason in.
    std::string error = "the scheduler gives the filter no cache folder to keep them in";
    if (levelsFile.empty() || !TonerLevels::update(
                                  levelsFile, [&](TonerLevels& levels) { levels.newCartridge(toner); }, &error)) {
        messages.message(MessageLevel::Error, ("The toner estimates cannot be kept: " + error).c_str());
        return false;
    }
    messages.message(MessageLevel::Info, (std::string("New cartridge noted: ") + tonerName(toner)).c_str());
    // Reads the file back, so the report shows what was stored.
    reportTonerLevels(filter, levelsFile, messages);
    return true;
}

void reportJobToner(const TonerUse& job, const CUPSFilter& filter, const std::string& levelsFile, JobLog& log,
                    CupsMessageSink& messages)
{
    const std::string figures = describeTonerUse(job);
    log.info("Toner used (estimate): %s", figures.c_str());
    log.log("Toner used: %s; mm2 of full cover: C %.0f M %.0f Y %.0f K %.0f", figures.c_str(), job.covered[kCyanToner],
            job.covered[kMagentaToner], job.covered[kYellowToner], job.covered[kBlackToner]);
    // Placed after the log lines, so the job's figures are given even when no levels are kept.
    if (levelsFile.empty())
        return;

    TonerLevels levels;
    std::string error;
    const bool kept = TonerLevels::update(
        levelsFile,
        [&](TonerLevels& stored) {
            applyTonerYields(filter, &stored);
            stored.add(job);
            // Copied out inside the update, so the attributes sent below match this job's result
            // without a second read of the file.
            levels = stored;
        },
        &error);
    if (!kept) {
        log.debug("Toner levels not kept: %s", error.c_str());
        return;
    }
    messages.attributes(markerAttributes(levels).c_str());
}
