// Listings of a read stream: every record with its offset and decoded fields, as text for
// people and as JSON for scripts.
#pragma once

#include "tools/inspect/StreamReader.h"

#include <cstdio>

namespace inspect {

// fault is null when the whole stream was read; otherwise the listing ends with it.
void dumpText(FILE* out, const unsigned char* data, const StreamLayout& layout, const Fault* fault);
void dumpJson(FILE* out, const unsigned char* data, const StreamLayout& layout, const Fault* fault);

} // namespace inspect
