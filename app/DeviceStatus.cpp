#include "app/DeviceStatus.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting job tries the device again, and how often it looks whether it is still to
// wait (cancelled, server stopping).
constexpr std::chrono::seconds kRetry(2);
constexpr std::chrono::milliseconds kPoll(100);
// How often a client's request may make an idle printer's device be asked for its status: a
// network printer is asked over a new connection each time.
constexpr std::chrono::seconds kStatusInterval(10);
constexpr char kPrinting[] = "Job printing.";

struct Link {
    bool offline = false; // the device did not answer when last tried
    bool waiting = false; // a job waits for it
    bool lost = false;    // a job lost its connection, the device is dead
    Clock::time_point lastStatus{};
};

std::mutex registryLock;

// The job threads inside waitForDevice.
std::mutex waitersLock;
std::condition_variable waitersLeft;
int waiters = 0;
struct Waiter {
    Waiter()
    {
        const std::lock_guard<std::mutex> guard(waitersLock);
        ++waiters;
    }
    ~Waiter()
    {
        {
            const std::lock_guard<std::mutex> guard(waitersLock);
            --waiters;
        }
        waitersLeft.notify_all();
    }
};
std::map<pappl_printer_t*, Link>& links()
{
    static std::map<pappl_printer_t*, Link> all;
    return all;
}
std::map<pappl_device_t*, std::string>& openDevices()
{
    static std::map<pappl_device_t*, std::string> all;
    return all;
}

// The device a job's wait opened, until PAPPL's own open for the job takes it; one per thread,
// as each job starts on a thread of its own.
struct Opened {
    pappl_device_t* device = nullptr;
    std::string uri;
};
thread_local Opened opened;
// The opens this thread asked of PAPPL's device layer (through its wrapper), and whether they
// are only to clear the printer's device (app/DeviceHandover then opens nothing).
thread_local unsigned opensAsked = 0;
thread_local bool clearing = false;

bool isFileDevice(const std::string& uri)
{
    return uri.compare(0, 5, "file:") == 0;
}

bool deviceIsOpenLocked(const std::string& uri)
{
    for (const auto& d : openDevices())
        if (d.second == uri)
            return true;
    return false;
}

bool deviceIsOpen(const std::string& uri)
{
    const std::lock_guard<std::mutex> guard(registryLock);
    return deviceIsOpenLocked(uri);
}

void setLink(pappl_printer_t* printer, bool offline, bool waiting)
{
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        Link& link = links()[printer];
        link.offline = offline;
        link.waiting = waiting;
    }
    if (offline)
        papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
    else
        papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
}

void keepError(const char* message, void* data)
{
    *static_cast<std::string*>(data) = message;
}

// Opens the job's device for the job; nullptr (why in *why) when it does not answer.
pappl_device_t* openFor(pappl_job_t* job, const std::string& uri, std::string* why)
{
    why->clear();
    pappl_device_t* device = papplDeviceOpen(uri.c_str(), papplJobGetName(job), keepError, why);
    if (!device && why->empty())
        *why = "the device did not open";
    return device;
}

// PAPPL 1.3.1 keeps a printer's device open after a job while more jobs wait, and the next job
// prints on it as it is. After a lost connection (the printer switched off, the network cut) that
// device is dead: the next job aborts on it too, and so on while jobs wait. So once a job lost its
// connection, the device PAPPL kept is closed before the next job starts; that job then opens the
// device again, and waits for the printer like any job whose printer cannot be reached. PAPPL has
// no call to close a kept device, but its open of the printer's device for status puts what it
// opened in the kept one's place: here that open fails at once without touching the network
// (app/DeviceHandover), which leaves no device in the printer. Safe: it runs while the job's turn
// is held (app/OneJobPerPrinter), so no job uses the device, and the kept device is closed only
// once PAPPL has let go of it (it asked for another in its place); with a PAPPL that closes the
// device after such a job itself, no device is left open here and nothing is done.
void dropDeadDevice(pappl_printer_t* printer)
{
    const char* uri = papplPrinterGetDeviceURI(printer);
    pappl_device_t* kept = nullptr;
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        Link& link = links()[printer];
        if (!link.lost)
            return;
        link.lost = false;
        for (const auto& d : openDevices())
            if (uri && d.second == uri)
                kept = d.first;
    }
    if (!kept)
        return;
    const unsigned asked = opensAsked;
    clearing = true;
    papplPrinterOpenDevice(printer);
    clearing = false;
    if (opensAsked != asked)
        papplDeviceClose(kept);
}

} // namespace

bool deviceStatus(pappl_printer_t* printer)
{
    const char* uri = papplPrinterGetDeviceURI(printer);
    if (!uri || isFileDevice(uri))
        return true;
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        Link& link = links()[printer];
        const Clock::time_point now = Clock::now();
        // A job waiting for the device keeps its reasons, a job printing has the device.
        if (link.waiting || deviceIsOpenLocked(uri) ||
            (link.lastStatus != Clock::time_point{} && now - link.lastStatus < kStatusInterval))
            return true;
        link.lastStatus = now;
    }
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (!device) {
        setLink(printer, true, false);
        return true;
    }
    pappl_preason_t reasons = papplDeviceGetStatus(device);
    papplPrinterCloseDevice(printer);
    // PAPPL 1.3 lists printer-state-reasons only up to toner-low, so door-open never reaches a
    // client: an open door is also an open cover to it. A PAPPL that lists door-open shows both.
    if (reasons & PAPPL_PREASON_DOOR_OPEN)
        reasons |= PAPPL_PREASON_COVER_OPEN;
    setLink(printer, false, false);
    // Toner reasons belong to the toner estimates (app/TonerEstimates): the printer reports none.
    papplPrinterSetReasons(
        printer, reasons,
        (pappl_preason_t)(PAPPL_PREASON_DEVICE_STATUS & ~(PAPPL_PREASON_TONER_LOW | PAPPL_PREASON_TONER_EMPTY)));
    return true;
}

bool waitForDevice(pappl_job_t* job)
{
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* deviceUri = papplPrinterGetDeviceURI(printer);
    // A device still open from the job before is PAPPL's to use.
    if (!deviceUri || deviceIsOpen(deviceUri))
        return true;
    const std::string uri = deviceUri;
    pappl_system_t* system = papplPrinterGetSystem(printer);
    const Waiter counted;
    bool waited = false;
    Clock::time_point nextTry = Clock::now();
    std::string why;
    while (papplJobGetState(job) == IPP_JSTATE_PENDING && papplSystemIsRunning(system) &&
           !papplPrinterIsDeleted(printer)) {
        if (Clock::now() >= nextTry) {
            if (pappl_device_t* device = openFor(job, uri, &why)) {
                opened.device = device;
                opened.uri = uri;
                setLink(printer, false, false);
                if (waited) {
                    papplJobSetMessage(job, "%s", kPrinting);
                    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "The printer answers again.");
                }
                return true;
            }
            if (!waited)
                papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Waiting for the printer: %s", why.c_str());
            waited = true;
            setLink(printer, true, true);
            papplJobSetMessage(job, "Waiting for the printer: %s", why.c_str());
            nextTry = Clock::now() + kRetry;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (waited) {
        const std::lock_guard<std::mutex> guard(registryLock);
        links()[printer].waiting = false;
    }
    return false;
}

bool openDeviceForStream(pappl_job_t* job, std::string* why)
{
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* deviceUri = papplPrinterGetDeviceURI(printer);
    if (!deviceUri || deviceIsOpen(deviceUri))
        return true;
    const std::string uri = deviceUri;
    pappl_device_t* device = openFor(job, uri, why);
    setLink(printer, !device, false);
    if (!device)
        return false;
    opened.device = device;
    opened.uri = uri;
    return true;
}

void finishDeviceWait(pappl_job_t* job)
{
    if (pappl_device_t* device = opened.device) {
        opened.device = nullptr;
        papplDeviceClose(device);
    }
    dropDeadDevice(papplJobGetPrinter(job));
    // The message the end of a wait left would outlive the job's printing.
    const char* message = papplJobGetMessage(job);
    if (!message || strcmp(message, kPrinting) != 0)
        return;
    switch (papplJobGetState(job)) {
    case IPP_JSTATE_COMPLETED:
        papplJobSetMessage(job, "Job completed.");
        break;
    case IPP_JSTATE_CANCELED:
        papplJobSetMessage(job, "Job canceled.");
        break;
    case IPP_JSTATE_ABORTED:
        papplJobSetMessage(job, "Job aborted.");
        break;
    default:
        break;
    }
}

pappl_device_t* takeOpenedDevice(const char* uri)
{
    ++opensAsked;
    pappl_device_t* device = opened.device;
    if (!device || !uri || opened.uri != uri)
        return nullptr;
    opened.device = nullptr;
    return device;
}

bool openOnlyClears()
{
    return clearing;
}

void deviceOpened(pappl_device_t* device, const char* uri)
{
    const std::lock_guard<std::mutex> guard(registryLock);
    openDevices()[device] = uri ? uri : "";
}

void deviceClosed(pappl_device_t* device)
{
    const std::lock_guard<std::mutex> guard(registryLock);
    openDevices().erase(device);
}

void connectionLost(pappl_job_t* job)
{
    papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const char* uri = papplPrinterGetDeviceURI(printer);
    if (!uri || isFileDevice(uri))
        return;
    setLink(printer, true, false);
    const std::lock_guard<std::mutex> guard(registryLock);
    // The next client's request asks the device again.
    links()[printer].lastStatus = Clock::time_point{};
    links()[printer].lost = true;
}

void reportDeviceReasons(pappl_printer_t* printer, ipp_t* ipp)
{
    Link link;
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        const auto found = links().find(printer);
        if (found == links().end())
            return;
        link = found->second;
    }
    ipp_attribute_t* reasons = ippFindAttribute(ipp, "printer-state-reasons", IPP_TAG_KEYWORD);
    if (!link.offline || !reasons)
        return;
    // PAPPL names the offline bit "offline", which a client takes for an error of the printer;
    // a device that does not answer is reported, not failed.
    for (int i = 0; i < ippGetCount(reasons); ++i)
        if (strcmp(ippGetString(reasons, i, nullptr), "offline") == 0)
            ippSetString(ipp, &reasons, i, "offline-report");
    if (!link.waiting)
        return;
    for (int i = 0; i < ippGetCount(reasons); ++i)
        if (strcmp(ippGetString(reasons, i, nullptr), "connecting-to-device") == 0)
            return;
    ippSetString(ipp, &reasons, ippGetCount(reasons), "connecting-to-device");
}

void waitForDeviceWaiters(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> guard(waitersLock);
    waitersLeft.wait_for(guard, limit, [] { return waiters == 0; });
}
