#include "OwnedProcess.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace OwnedProcess {

void bind(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died between fork and prctl.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

} // namespace OwnedProcess
