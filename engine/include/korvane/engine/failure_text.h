#pragma once

#include <exception>
#include <string>

namespace korvane {

// The descriptive text of a caught failure: what() of a std::exception, else "unknown failure".
// Every failure line of the engine and the desk is written with it.
std::string what_of(std::exception_ptr failure);

}  // namespace korvane
