#pragma once
// The client and its installer. The installer's custom actions run the installed program with
// --installer=<step>:
//   quit     asks the running client to close (the named event "Local\VeltranoACQuit") and
//            waits until it and its window process have ended;
//   remove   the same, then forgets a Run value that starts this program file (the player may
//            have turned it on after installing);
//   start:N  after an install (N is the installer's UILevel): starts the client again when the
//            installer closed a running one, or when the install was interactive (N > 2).
// A client that closes for the installer leaves a restart note (state/restart_note.hpp) with
// what it was started with, so that the new version comes back the same way.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/ctx.hpp"
#include "base/error.hpp"
#include "state/restart_note.hpp"

namespace vt {

// Empty when `step` is one of the steps above, otherwise the Spanish reason.
[[nodiscard]] std::string checkInstallerStep(const std::string& step);

// Runs one step; returns the process's exit code (0 done, 1 the running client did not end).
[[nodiscard]] int runInstallerStep(const std::string& step);

// The arguments of the client that the installer starts after an install at `uiLevel`
// (Windows Installer's UILevel: 2 silent, 3 and above with an interface), given the restart
// note a closed client left, if any; none when nothing is to be started. A silent install
// brings the window back as the note left it: in front (no option), open behind the other
// windows (--window-behind) or closed (--background). The note is a file in
// the player's folder that anything running as the player can write: its web base is passed
// on (--api) only when `otherWebBases` (a development build, developmentBuild); otherwise the
// client comes back on the build's own web base, and a note that named another is logged.
[[nodiscard]] std::optional<std::string> startArgs(const std::optional<restartNote>& note, int uiLevel,
                                                   bool otherWebBases);

// The quit event (a HANDLE, kept for the life of the process), or null after logging why.
[[nodiscard]] void* createQuitEvent();
// What a client does when the installer signals the quit event: writes the restart note, then
// calls `quit`. Any task.
void answerQuitRequest(const restartNote& note, const std::function<void()>& quit);

// The agent's wait for a process whose one thread is the agent's (console mode): it also
// serves the quit event while it waits, with no task kept for it (desktop mode serves it on
// the tray's loop). Creates the event; logs a failure to ("instalador: ..."). A request is
// served at the end of the exchange or check under way, at the latest when its deadline
// passes; the installer gives the client far longer. `quit` runs on the waiting thread and
// must cancel the token being waited on (the root). Without the event it is the plain wait.
[[nodiscard]] std::function<bool(const ctx&, duration)> sleepServingQuit(restartNote note, std::function<void()> quit);

}  // namespace vt
