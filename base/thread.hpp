#pragma once
// Starting a task that nobody joins. Portable; no Win32.
#include <functional>

namespace vt {

// Runs `body` on a new thread created detached, in place of std::thread(body).detach(); throws
// std::system_error when no thread can be created, as std::thread does. An exception that
// leaves `body` ends the program, as it would on a std::thread.
//
// Why not std::thread::detach: with mingw-w64's winpthreads, detaching a thread that has not
// started yet can leave that thread never running at all (under Wine here a short task was
// lost every 2 to 20 starts). A thread created with the detached attribute does not race.
void startDetached(std::function<void()> body);

}  // namespace vt
