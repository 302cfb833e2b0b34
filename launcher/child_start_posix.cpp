#include <QProcess>

#include "child_start.h"

namespace korvane::launcher {

void inherit_handover(QProcess&) {}

}  // namespace korvane::launcher
