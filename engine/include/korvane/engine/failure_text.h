#pragma once

#include <exception>
#include <functional>
#include <string>

namespace korvane {

// The descriptive text of a caught failure: what() of a std::exception, else "unknown failure".
// Every failure line of the engine and the desk is written with it.
std::string what_of(std::exception_ptr failure);

// Runs `body`; nothing it throws gets further. Its description goes to the error output as
// "korvane: <what>: ...", for code that has no console and no caller to hand a failure to (the
// window's handlers, the session's own work on the event loop).
void guarded(const char* what, const std::function<void()>& body);

}  // namespace korvane
