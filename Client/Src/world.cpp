#include "world.h"

#include "controller.h"
#include "game.h"
#include "player.h"

#include <algorithm>

void CWorld::addPlayer(CPlayer *player)
{
	m_Players.push_back(player);
}

void CWorld::removePlayer(CPlayer *player)
{
	CController *controller = CGame::instance()->getController();
	if (controller->getTarget() == player)
		controller->setTarget(nullptr);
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
}

void CWorld::deletePlayers()
{
	std::vector<CPlayer *> players;
	players.swap(m_Players);
	for (CPlayer *p : players)
		delete p;
}
