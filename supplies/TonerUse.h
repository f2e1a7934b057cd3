// How much toner a page or a job took, counted from the halftoned planes sent to the printer:
// per toner, the area that full toner would cover (a dot of a 2- or 4-bit level counts as
// level / maximum of a dot).
#pragma once

enum Toner { kCyanToner = 0, kMagentaToner = 1, kYellowToner = 2, kBlackToner = 3, kTonerCount = 4 };

struct TonerUse {
    double covered[kTonerCount] = {}; // mm² of full toner
    double paperArea = 0;             // mm² of the pages printed
    unsigned pages = 0;

    // The share of the pages' area covered by full toner `toner`, 0 to 1.
    double coverage(Toner toner) const { return paperArea > 0 ? covered[toner] / paperArea : 0; }

    // Adds `other` `times` over: a page and its copies.
    void add(const TonerUse& other, unsigned times = 1)
    {
        for (int t = 0; t < kTonerCount; ++t)
            covered[t] += other.covered[t] * times;
        paperArea += other.paperArea * times;
        pages += other.pages * times;
    }
};
