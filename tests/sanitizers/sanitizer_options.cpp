// Run-time options of the sanitizers, built into every test binary of a sanitizer build, so ctest
// behaves the same by hand, in CI and during test discovery: the first finding fails the test, and
// the leak checker reads the suppression file beside this one. Environment variables
// (ASAN_OPTIONS, ...) still override these.

extern "C" {

const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:"
         "check_initialization_order=1";
}

const char* __lsan_default_options() {
  return "suppressions=" KORVANE_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

}  // extern "C"
