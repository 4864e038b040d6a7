/*
 * Holds one spectating flag for the process and, while it is set, picks each frame who stands in
 * as own player: the controller's target if it differs, or the first in the world's list.
 */
#include "spectator.h"

#include "controller.h"
#include "game.h"
#include "world.h"

#include "input/input.h"

namespace
{

bool Spectating = false;

}  // namespace

bool spectating()
{
	return Spectating;
}

void setSpectating(bool on)
{
	Spectating = on;
}

void spectatorFrame(CGame &game)
{
	if (!Spectating)
		return;
	CController *controller = game.getController();
	CWorld &world = game.getWorld();
	CPlayer *watched = controller->getOwnPlayer();
	if (controller->getTarget() && controller->getTarget() != watched)
		watched = controller->getTarget();
	CKeyboard *keyboard = game.getKeyboard();
	// Taken before the controls see it: there is no own ball to go back to.
	if (keyboard && keyboard->keyPressed(DIK_F11))
		watched = world.getPlayerByIndex(0);
	if (!watched)
		watched = world.getPlayerByIndex(0);
	// Skipped once own player and target both agree with the choice.
	if (watched != controller->getOwnPlayer() || watched != controller->getTarget())
		controller->setOwnPlayer(watched);
}
