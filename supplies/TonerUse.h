// How much toner a page or a job took, counted from the halftoned planes sent to the printer:
// per toner, the area that full toner would cover (a dot of a 2- or 4-bit level counts as
// level / maximum of a dot).
#pragma once

enum Toner { kCyan = 0, kMagenta = 1, kYellow = 2, kBlack = 3, kToners = 4 };

struct TonerUse {
    double covered[kToners] = {}; // mm² of full toner
    double paperArea = 0;         // mm² of the pages printed
    unsigned pages = 0;

    // The share of the pages' area covered by full toner `toner`, 0 to 1.
    double coverage(Toner toner) const { return paperArea > 0 ? covered[toner] / paperArea : 0; }

    TonerUse& operator+=(const TonerUse& other)
    {
        for (int t = 0; t < kToners; ++t)
            covered[t] += other.covered[t];
        paperArea += other.paperArea;
        pages += other.pages;
        return *this;
    }
};
