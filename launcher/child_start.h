#pragma once

class QProcess;

namespace korvane::launcher {

// Lets the desk started by `process` inherit the hand-over's pipe. POSIX children inherit every
// descriptor not closed on exec; a Windows child inherits handles only when CreateProcess is told
// to (only the pipe is marked inheritable, so nothing else goes along).
void inherit_handover(QProcess& process);

}  // namespace korvane::launcher
