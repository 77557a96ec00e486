#pragma once

class QProcess;

// A test's child process ends with the test, however the test ends: a failed check, an
// abort under a sanitizer, or CTest killing it at its time-out (when no destructor runs).
namespace OwnedProcess {

// Call before start(): the kernel kills the child when the test process dies.
void bind(QProcess& process);

} // namespace OwnedProcess
