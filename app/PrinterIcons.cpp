/*
 * Points the driver data's icon slots at PNG images linked into the program, so the slots refer to
 * memory that lasts as long as the process.
 */
#include "app/PrinterIcons.h"

// Rendered from app/icons/printer.svg and embedded by app/CMakeLists.txt.
extern "C" {
extern const unsigned char _binary_icon_48_start[];
// Read as a stored number: whatever embeds the icon must define a variable holding the byte count,
// not a symbol whose address is the size.
extern const unsigned long _binary_icon_48_size;
extern const unsigned char _binary_icon_128_start[];
extern const unsigned long _binary_icon_128_size;
extern const unsigned char _binary_icon_512_start[];
extern const unsigned long _binary_icon_512_size;
}

void setPrinterIcons(pappl_pr_driver_data_t* data)
{
    // PAPPL's order: small, medium, large.
    const struct {
        const unsigned char* png;
        unsigned long size;
    } icons[] = {
        {_binary_icon_48_start, _binary_icon_48_size},
        {_binary_icon_128_start, _binary_icon_128_size},
        {_binary_icon_512_start, _binary_icon_512_size},
    };
    static_assert(sizeof icons / sizeof icons[0] == sizeof data->icons / sizeof data->icons[0], "PAPPL's icon sizes");
    for (size_t i = 0; i < sizeof icons / sizeof icons[0]; ++i) {
        // An empty file name leaves the embedded bytes as the icon's source.
        data->icons[i].filename[0] = '\0';
        data->icons[i].data = icons[i].png;
        data->icons[i].datalen = icons[i].size;
    }
}
