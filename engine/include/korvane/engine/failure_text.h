#pragma once

#include <exception>
#include <string>

namespace korvane {

// The descriptive text of a caught failure: what() of a std::exception, else "unknown failure".
// Every failure line of the engine and the desk is written with it.
std::string what_of(std::exception_ptr failure);

// True when the failure says OKX could not be reached: an ExchangeError that is no refusal (no
// connection, no reply, or a reply that is not OKX's).
bool exchange_unreachable(std::exception_ptr failure);

}  // namespace korvane
