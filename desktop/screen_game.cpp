/*
 * Overrides only GameRunning in a copied status; an end equal to LastBeat wins.
 */
#include "desktop/screen_game.hpp"

namespace vt {

status withScreenGame(status s, const screenGame& g) {
    if (g.running)
        s.GameRunning = true;
    else if (g.endedAt != timePoint{} && g.endedAt >= s.LastBeat)
        s.GameRunning = false;
    return s;
}

}  // namespace vt
