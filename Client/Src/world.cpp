/*
 * Keeps the list of players and the two display models and takes them through each frame:
 * updatePlayers moves them, then draw shows them. The list holds bare pointers, so a player must
 * be taken out before it is destroyed elsewhere; deletePlayers is the one place here that destroys
 * them.
 */
#include "world.h"

#include "config.h"
#include "controller.h"
#include "fatal_error.h"
#include "game.h"
#include "player.h"
#include "player_meshes.h"

#include "file/data_stream.h"
#include "file/file_system.h"

#include <algorithm>

namespace
{

void loadModel(CNode &node, const std::string &name)
{
	IDataStream *stream = CFileSystemList::open(name.c_str(), STREAM_READ);
	if (!stream)
		fatalError("can't open " + name);
	if (!node.readChunk(stream))
		fatalError("can't load " + name);
	// A mesh that does not compile draws nothing; prepare never fails.
	node.prepare();
	stream->close();
	delete stream;
}

}  // namespace

void CWorld::addPlayer(CPlayer *player)
{
	m_Players.push_back(player);
}

void CWorld::removePlayer(CPlayer *player)
{
	CController *controller = CGame::instance()->getController();
	if (controller->getTarget() == player)
		controller->setTarget(nullptr);
	// Later players move down one place: with the first of three gone, index 0 gives the former
	// second. A player not listed changes nothing.
	m_Players.erase(std::remove(m_Players.begin(), m_Players.end(), player), m_Players.end());
}

CPlayer *CWorld::getPlayerById(uint8 id) const
{
	for (CPlayer *p : m_Players)
	{
		if (p->getId() == id)
			return p;
	}
	return nullptr;
}

CPlayer *CWorld::getPlayerByIndex(uint32 index) const
{
	return index < m_Players.size() ? m_Players[index] : nullptr;
}

void CWorld::closeAllPlayers()
{
	for (CPlayer *p : m_Players)
		p->setClosed();
}

void CWorld::updatePlayers(double dt)
{
	for (CPlayer *p : m_Players)
		p->update(dt);
	if (clientConfig().Prediction != 0)
	{
		CGame *game = CGame::instance();
		CNetClock &clock = game->getNetClock();
		CPlayer *own = game->getController()->getOwnPlayer();
		// The clock moves on before anything reads it, and the prediction gets its settings and
		// round trip before its own step, so the loop below places the balls by this frame's
		// values.
		clock.advanceDisplay(dt);
		m_Prediction.setSettings(clientConfig().Ball);
		m_Prediction.setRoundTrip(clock.roundTrip());
		m_Prediction.update(clock.now(), dt);
		for (CPlayer *p : m_Players)
		{
			// While the prediction is not active, the own ball is shown from the buffer like the
			// others.
			if (p == own && m_Prediction.active())
				p->showAt(m_Prediction.position(), m_Prediction.rotation());
			else
				p->updateBuffered(clock.displayTime(), dt);
		}
	}
	m_Level.update(0);
}

void CWorld::loadSharedMeshes()
{
	::loadSharedMeshes();
}

void CWorld::loadDisplayLevel(const std::string &name)
{
	loadModel(m_Level, name);
	loadModel(m_Ramp, "rampe2.ovm");
}

void CWorld::draw()
{
	m_Level.draw(0, 2, nullptr);
	m_Ramp.draw(0, 2, nullptr);
	for (CPlayer *p : m_Players)
		drawPlayer(&p->getMatrix(), drawnOpen(p), p->getColor1(), p->getColor2(), true);
	for (CPlayer *p : m_Players)
		drawPlayerBox(&p->getMatrix());
	for (CPlayer *p : m_Players)
		drawPlayer(&p->getMatrix(), drawnOpen(p), p->getColor1(), p->getColor2(), false);
}

bool CWorld::drawnOpen(CPlayer *player)
{
	if (player == CGame::instance()->getController()->getOwnPlayer())
		return CGame::instance()->getController()->ownOpen();
	return player->isOpen();
}

void CWorld::deletePlayers()
{
	std::vector<CPlayer *> players;
	// The list is emptied before the first delete, so code reached from a destructor finds no
	// deleted player in it.
	players.swap(m_Players);
	for (CPlayer *p : players)
		delete p;
}
