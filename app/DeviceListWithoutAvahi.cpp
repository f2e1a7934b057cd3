// PAPPL 1.3.1 lists DNS-SD printers (device-network.c) through an Avahi service browser made on
// its shared Avahi client without checking that the client exists. Where avahi-daemon is not
// running and neither is the system D-Bus, there is no client, and libavahi-client aborts the
// whole process (browser.c: "avahi_service_browser_new: Assertion 'client' failed"): one look at
// the web page's add-printer form stopped every printer, and "devices" ended with SIGABRT. Where
// D-Bus runs without avahi-daemon, the browser fails and PAPPL returns with its Avahi lock held.
//
// Every device list (the add-printer page, the "devices" sub-command, IPP Find-Devices) goes
// through papplDeviceList, which the library reaches through the dynamic symbol table, so the
// definition below comes first. It asks avahi-daemon whether it runs (a client of its own,
// connected and freed at once) and, when it does not, lists every other kind of device and says
// that network discovery needs avahi-daemon. Safe: where avahi-daemon runs, PAPPL's own list is
// made unchanged; where it does not, PAPPL is never asked to browse, and a PAPPL without the fault
// lists the same devices.
#include <pappl/pappl.h>

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <dlfcn.h>

#include <cstdio>

namespace {

using DeviceList = bool (*)(pappl_devtype_t, pappl_device_cb_t, void*, pappl_deverror_cb_t, void*);

constexpr char kNoAvahi[] = "Network printers are found through avahi-daemon (DNS-SD), which is not running: "
                            "install and start avahi-daemon to list them; USB and SNMP printers are listed without it.";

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

} // namespace

extern "C" bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void* data, pappl_deverror_cb_t errCb,
                                void* errData)
{
    static const DeviceList list = reinterpret_cast<DeviceList>(dlsym(RTLD_NEXT, "papplDeviceList"));
    if ((types & PAPPL_DEVTYPE_DNS_SD) && !avahiDaemonRuns()) {
        if (errCb)
            errCb(kNoAvahi, errData);
        else
            fprintf(stderr, "%s\n", kNoAvahi);
        types = pappl_devtype_t(types & ~PAPPL_DEVTYPE_DNS_SD);
    }
    return types ? list(types, cb, data, errCb, errData) : false;
}
