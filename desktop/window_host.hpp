#pragma once
// The window as the desktop bridge reaches it. Portable; no Win32.
#include <string>

namespace vt {

// Implemented by the window process link. All operations may be called from any task and
// never wait for the window process.
class windowHost {
public:
    virtual ~windowHost() = default;
    // Closes the window for good at shutdown; does not wait.
    virtual void close() = 0;
    // Hands the current viewState JSON to the window, which keeps the latest one for a page
    // that loads later.
    virtual void push(const std::string& stateJSON) = 0;
    // Makes the window visible, creating it if needed, and brings it to the front.
    virtual void show() = 0;
    // Opens the window as show does, but behind the foreground window, when none is open; an
    // open window is left as it is. A host that cannot tell them apart shows.
    virtual void showBehind() { show(); }
    // Whether the window is open (in front, behind other windows or minimised). False for a
    // host that cannot tell.
    [[nodiscard]] virtual bool open() { return false; }
    // Whether the window is open, visible, not minimised and the foreground window, so that
    // the player sees it. False for a host that cannot tell.
    [[nodiscard]] virtual bool inFront() { return false; }
};

}  // namespace vt
