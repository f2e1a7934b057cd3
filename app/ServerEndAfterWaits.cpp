// PAPPL 1.3.1 stops a server whose jobs do not end within a minute of SIGTERM (or of a shutdown
// request) and then frees its printers and jobs while job threads may still run. A job that
// waits for its printer (app/DeviceStatus) looks at its job and printer every tenth of a second
// until it sees the server no longer running, so a wait caught in between touched freed memory
// as the server ended.
//
// The server's end frees everything through papplSystemDelete, which libpappl's main loop
// reaches through the dynamic symbol table, so the definition below comes first. It lets the
// waits see that the server stopped and leave (each within its poll, bounded here) before the
// system goes. Safe: papplSystemDelete runs once the server has stopped running, and a wait only
// ever leaves at that point; where no job waits it goes on at once.
#include "app/DeviceStatus.h"

#include <pappl/pappl.h>

#include <dlfcn.h>

extern "C" void papplSystemDelete(pappl_system_t* system)
{
    using Delete = void (*)(pappl_system_t*);
    static const Delete remove = reinterpret_cast<Delete>(dlsym(RTLD_NEXT, "papplSystemDelete"));
    waitForDeviceWaiters(std::chrono::seconds(5));
    remove(system);
}
