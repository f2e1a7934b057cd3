// The second half of verification: every payload of every band decodes to the size its
// band announces.
#pragma once

#include "tools/inspect/StreamReader.h"

namespace inspect {

// Answers false at the first payload that does not decode, naming its offset.
bool checkPayloads(const unsigned char* data, const StreamLayout& layout, Fault* fault);

} // namespace inspect
