// PAPPL 1.3.1 answers printer-strings-languages-supported (printer-ipp.c) by appending it to the
// printer's own stored attributes, not to the reply, on every Get-Printer-Attributes that asks
// for it (all attributes, or that one) once a strings file is registered, as ours are, one per
// language of the labels. The stored set grows by one attribute per request, and every later
// reply carries all the copies: replies grow without bound and IPP clients see duplicates.
//
// PAPPL adds it with ippAddStrings, which libpappl reaches through the dynamic symbol table, so
// the definition below comes first. It drops that one attribute when libpappl itself adds it;
// the driver advertises the languages of its labels among its own attributes instead, which PAPPL
// copies into every reply (PrinterDriver.cpp). Safe: PAPPL ignores what this call returns, every
// other attribute and every other caller (libcups copying attribute sets, the app) pass
// unchanged, and a PAPPL that adds it to the reply instead is held to the driver's one copy too.
#include <cups/ipp.h>
#include <pappl/pappl.h>

#include <dlfcn.h>

#include <cstring>

namespace {

using AddStrings = ipp_attribute_t* (*)(ipp_t*, ipp_tag_t, ipp_tag_t, const char*, int, const char*,
                                        const char* const*);

const void* baseOf(const void* address)
{
    Dl_info info;
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

bool inPappl(const void* address)
{
    static const void* const pappl = baseOf(dlsym(RTLD_DEFAULT, "papplSystemCreate"));
    return pappl && baseOf(address) == pappl;
}

} // namespace

extern "C" ipp_attribute_t* ippAddStrings(ipp_t* ipp, ipp_tag_t group, ipp_tag_t valueTag, const char* name, int count,
                                          const char* language, const char* const* values)
{
    static const AddStrings add = reinterpret_cast<AddStrings>(dlsym(RTLD_NEXT, "ippAddStrings"));
    if (name && strcmp(name, "printer-strings-languages-supported") == 0 && inPappl(__builtin_return_address(0)))
        return nullptr;
    return add(ipp, group, valueTag, name, count, language, values);
}
