// The device a job's wait for its printer opened is the device the job prints on.
//
// PAPPL 1.3 opens a job's device itself, with the printer locked, and when the device does not
// answer it stops the printer ("paused") and tries again every few seconds; the printer then
// looks stopped by someone and the job says it prints. So a job first waits for the device
// itself (app/DeviceStatus), and PAPPL's own open for that job, on the same thread, gets the
// device the wait opened: one connection per job, as before. Every other open passes through.
// Open devices are tracked so that a device PAPPL keeps open between jobs is not opened twice,
// and an open that only clears the printer's device of a dead one opens nothing.
// A dnssd:// device is refused first where avahi-daemon does not run (DnsSdWithoutAvahi.cpp).
// A PAPPL that opens devices some other way never asks for the handed device: the wait then
// closes it again after the job, and the job prints as PAPPL prints it.
#include "app/DeviceStatus.h"
#include "app/DnsSdWithoutAvahi.h"

#include <pappl/pappl.h>

#include <dlfcn.h>

extern "C" pappl_device_t* papplDeviceOpen(const char* uri, const char* name, pappl_deverror_cb_t errorCallback,
                                           void* errorData)
{
    using Open = pappl_device_t* (*)(const char*, const char*, pappl_deverror_cb_t, void*);
    static const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "papplDeviceOpen"));
    if (pappl_device_t* device = takeOpenedDevice(uri))
        return device;
    if (openOnlyClears())
        return nullptr;
    if (refuseDnsSdWithoutAvahi(uri, errorCallback, errorData))
        return nullptr;
    pappl_device_t* device = open(uri, name, errorCallback, errorData);
    if (device)
        deviceOpened(device, uri);
    return device;
}

extern "C" void papplDeviceClose(pappl_device_t* device)
{
    using Close = void (*)(pappl_device_t*);
    static const Close close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "papplDeviceClose"));
    deviceClosed(device);
    close(device);
}
