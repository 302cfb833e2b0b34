#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::testing {

// Threads of this process that carry its own name (/proc/self/task/*/comm): the main thread and
// the plain std::threads it made. Qt's and GLib's threads name themselves and are not counted, so
// a window that starts one of those on first use does not move the figure.
std::size_t plain_thread_count();

// The figure to come back to: the count after one thread has been made and joined, since a
// sanitizer's runtime starts a helper thread of its own (with the process's name) when the first
// thread is made.
std::size_t plain_thread_baseline();

// Waits until at most `count` plain threads are left or `timeout` passes; returns whether they
// were. Detached workers outlive the objects a test waits on by their last few steps (thread-local
// clean-up, the exit itself); a test that ends meanwhile lets the process's own exit run beside
// them, and the runtime's and Qt's clean-up at exit do not expect other threads.
bool wait_for_plain_threads(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace korvane::testing
