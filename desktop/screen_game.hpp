#pragma once
// The game as the screen shows it, between heartbeats: desktop mode learns of the game's start
// and end at once (game_watch_windows), while the agent learns of them at its next heartbeat.
// The page, the tray and the notifications show the newer of the two. Portable.
#include "agent/status.hpp"

namespace vt {

struct screenGame {
    bool running = false;  // a process of the game that showed a window is alive now
    timePoint endedAt{};   // when the last such process ended; zero: none yet
};

// `s` with GameRunning as the screen knows it: running while a game process is alive; not
// running when one ended after the heartbeat of `s` (its LastBeat); otherwise as `s` has it
// (a game that shows no window yet, or none seen since the start).
[[nodiscard]] status withScreenGame(status s, const screenGame& g);

}  // namespace vt
