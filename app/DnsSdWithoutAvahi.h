// Where avahi-daemon does not run, a dnssd:// device is not handed to PAPPL 1.3.1, which would
// abort the process (DnsSdWithoutAvahi.cpp).
#pragma once

#include <pappl/pappl.h>

// True, with the reason given to errCb, when uri is a dnssd:// device and avahi-daemon does not
// run: the device must not be opened.
bool refuseDnsSdWithoutAvahi(const char* uri, pappl_deverror_cb_t errCb, void* errData);
