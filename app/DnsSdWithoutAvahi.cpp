// PAPPL 1.3.1 finds and opens DNS-SD printers (device-network.c) through Avahi objects made on its
// shared Avahi client without checking that the client exists. Where avahi-daemon is not running
// and neither is the system D-Bus, there is no client, and libavahi-client aborts the whole
// process ("avahi_service_browser_new: Assertion 'client' failed", the same in
// avahi_service_resolver_new): one look at the web page's add-printer form, or one job for a
// printer on a dnssd:// device, stopped every printer, and "devices" ended with SIGABRT. Where
// D-Bus runs without avahi-daemon, the device list's browser fails and PAPPL returns with its
// Avahi lock held.
//
// Every device list (the add-printer page, "devices", IPP Find-Devices) goes through
// papplDeviceList and every device is opened through papplDeviceOpen, both reached through the
// dynamic symbol table, so the definitions in the executable come first: papplDeviceList below,
// and papplDeviceOpen in DeviceHandover.cpp, which asks refuseDnsSdWithoutAvahi first. Both ask
// avahi-daemon whether it runs (a client of their own, connected and freed at once). When it does
// not, the list holds every other kind of device and says that network discovery needs
// avahi-daemon, and a dnssd:// device fails to open with the same reason (a job then waits for
// it as for any printer that does not answer). Safe: where avahi-daemon runs, PAPPL lists and
// opens as before; where it does not, PAPPL is never asked to use Avahi, and a PAPPL without the
// fault gives the same outcome.
#include "app/DnsSdWithoutAvahi.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

using DeviceList = bool (*)(pappl_devtype_t, pappl_device_cb_t, void*, pappl_deverror_cb_t, void*);

constexpr char kNoAvahi[] = "Network printers are found through avahi-daemon (DNS-SD), which is not running: "
                            "install and start avahi-daemon to list them; USB and SNMP printers are listed without it.";
constexpr char kNoAvahiToOpen[] = "A dnssd:// printer is found through avahi-daemon, which is not running: "
                                  "start avahi-daemon, or give the printer's address (socket://).";

bool avahiDaemonRuns()
{
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    if (!poll)
        return false;
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL the client is made only when the daemon answers.
    AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    const bool runs = client != nullptr;
    if (client)
        avahi_client_free(client);
    avahi_simple_poll_free(poll);
    return runs;
}

void report(const char* message, pappl_deverror_cb_t errCb, void* errData)
{
    if (errCb)
        errCb(message, errData);
    else
        fprintf(stderr, "%s\n", message);
}

} // namespace

extern "C" bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void* data, pappl_deverror_cb_t errCb,
                                void* errData)
{
    static const DeviceList list = reinterpret_cast<DeviceList>(dlsym(RTLD_NEXT, "papplDeviceList"));
    if ((types & PAPPL_DEVTYPE_DNS_SD) && !avahiDaemonRuns()) {
        report(kNoAvahi, errCb, errData);
        types = pappl_devtype_t(types & ~PAPPL_DEVTYPE_DNS_SD);
    }
    return types ? list(types, cb, data, errCb, errData) : false;
}

bool refuseDnsSdWithoutAvahi(const char* uri, pappl_deverror_cb_t errCb, void* errData)
{
    if (!uri || strncmp(uri, "dnssd://", 8) != 0 || avahiDaemonRuns())
        return false;
    report(kNoAvahiToOpen, errCb, errData);
    return true;
}
