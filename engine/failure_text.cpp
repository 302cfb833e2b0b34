#include "korvane/engine/failure_text.h"

#include <iostream>
#include <utility>


namespace korvane {

std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void guarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    std::cerr << "korvane: " << what << ": " << what_of(std::current_exception()) << std::endl;
  }
}

}  // namespace korvane
