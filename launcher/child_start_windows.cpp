#include <QProcess>

#include "child_start.h"

namespace korvane::launcher {

void inherit_handover(QProcess& process) {
  process.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* args) { args->inheritHandles = true; });
}

}  // namespace korvane::launcher
