// Estimated toner levels of one printer. The printer reports nothing; the host knows how much
// toner every job laid down (TonerUse), and a cartridge's yield says how much it holds: a
// cartridge of yield N prints N A4 pages at 5 % coverage (as ISO/IEC 19798 states yields).
#pragma once

#include "supplies/TonerUse.h"

#include <functional>
#include <string>

class TonerLevels {
public:
    // Pages at 5 % coverage, when the owner has set nothing: a standard-capacity cartridge.
    static constexpr unsigned kDefaultYield[kTonerCount] = {1500, 1500, 1500, 2000};
    // At or below this level a toner is reported low.
    static constexpr int kLowPercent = 10;

    unsigned yield(Toner toner) const { return yields[toner]; }
    // False for a yield of 0 or one above a million pages; the yield is then unchanged.
    bool setYield(Toner toner, unsigned pages);
    // The same from text, as options and forms give it: false unless it is a whole number.
    bool setYieldFrom(Toner toner, const char* text);

    void add(const TonerUse& use);
    // A new cartridge of `toner`: its count starts again.
    void newCartridge(Toner toner) { used[toner] = 0; }
    double usedArea(Toner toner) const { return used[toner]; }

    // What is left, in whole percent, rounded up: 0 only once the estimate is used up.
    int percent(Toner toner) const;
    bool low(Toner toner) const { return percent(toner) <= kLowPercent; }
    bool empty(Toner toner) const { return percent(toner) == 0; }

    // The state as text, one line per toner, and back. `parse` takes only what `text` writes
    // and leaves the levels unchanged when it fails.
    std::string text() const;
    bool parse(const std::string& text);

    // Reads, changes and writes back the levels in `path` as one step, under a lock that other
    // processes taking the same path honour. A missing file, or one that does not parse, starts
    // from new cartridges. The file is replaced whole, never half written. False, with `error`,
    // when it cannot be written.
    static bool update(const std::string& path, const std::function<void(TonerLevels&)>& change, std::string* error);
    // The levels in `path` as they stand; missing or unreadable: new cartridges.
    static TonerLevels read(const std::string& path);

private:
    unsigned yields[kTonerCount] = {kDefaultYield[0], kDefaultYield[1], kDefaultYield[2], kDefaultYield[3]};
    double used[kTonerCount] = {}; // mm² of full toner since each cartridge was new
};

// A page's or a job's toner in words: "cyan 3.1 %, magenta 0.0 %, yellow 2.5 %, black 6.0 % of
// 3 pages", each the share of the pages' area full toner would cover.
std::string describeTonerUse(const TonerUse& use);

// The toners' names as IPP and CUPS spell them in marker-names and supply descriptions.
const char* tonerName(Toner toner);
// The keyword used in files and commands: "cyan", "magenta", "yellow", "black".
const char* tonerKeyword(Toner toner);
// The toner of a keyword; false when there is none.
bool findToner(const char* keyword, Toner* toner);
