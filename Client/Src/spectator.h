// A spectator: a login the server lists as one, joined without a ball. The
// server's own LOGIN for it carries the id no player holds; the client then
// has no own player and lets the watched player stand in for it, so that the
// camera, the HUD's score and gauge and the cues follow whoever is watched.
#ifndef VORLIX_CLIENT_SPECTATOR_H
#define VORLIX_CLIENT_SPECTATOR_H

class CGame;

bool spectating();
void setSpectating(bool on);

// Each frame before the controls: the player F9 or F10 made the watched one
// becomes the stand-in, F11 goes back to the first player, and a stand-in
// that left is replaced by the first player.
void spectatorFrame(CGame &game);

#endif
