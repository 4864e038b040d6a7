/*
 * Keeps the list of players under the "clients" lock and sends the messages that tell everyone who
 * joined or left. Adding a player builds its ODE ball, links it to its connection and sends the
 * join sequence; removing one sends the leave sequence first and then undoes the rest. A lookup by
 * socket goes through the connection's Player pointer instead of the list, so the two have to
 * change together. Adding and removing call the lookups while already holding the lock, which
 * works because it is re-entrant.
 */
#include "registry.h"

#include "connections.h"
#include "level_scene.h"
#include "log_escape.h"
#include "physics.h"
#include "server_net.h"
#include "settings.h"
#include "spectators.h"

#include "nel/misc/common.h"
#include "nel/misc/debug.h"

NLMISC::CSynchronized<TClientList> Clients("clients");
uint32 NbPlayers = 0;

namespace
{

std::string sockIdText(NLNET::TSockId from)
{
	if (from == NLNET::InvalidSockId)
		return "<null sock>";
	return NLMISC::toString("sock %p", static_cast<void *>(from));
}

}  // namespace

Client::Client(NLNET::TSockId from, const std::string &name, uint32 totalScore)
    : Id(0), From(from), Name(name), TotalScore(totalScore), Pos{0, 0, 0}, Geom(nullptr), SpeedHistory{},
      SpeedHistoryCount(0)
{
	TClientsAccess clients(&Clients);
	TClientList &list = clients.value();

	// Takes the lowest free id, so the id of a player who left is used again: with 1, 2 and 4
	// taken the newcomer gets 3. The candidate is a uint32 because a uint8 would wrap after 255
	// and never end the loop when all ids are taken.
	for (uint32 candidate = 1; candidate <= MaxPlayers && Id == 0; ++candidate)
	{
		bool taken = false;
		for (const Client *c : list)
			if (c->Id == candidate)
				taken = true;
		if (!taken)
			Id = (uint8)candidate;
	}
	if (Id == 0)
		nlwarning("Too much players online");

	Body = dBodyCreate(World);
	nlassert(Body);

	// The newcomer is not in the list yet, so the length is the index of its start point: with two
	// players registered it gets StartPointList[2].
	size_t index = list.size();
	nlassert(index < StartPointList.size());
	const CStartPoint &sp = StartPointList[index];
	dBodySetPosition(Body, sp.x, sp.y, sp.z);

	// A random axis with components in [-1, 1] and a random angle in [-5, 5] radians.
	dMatrix3 r;
	dRFromAxisAndAngle(r, dRandReal() * 2 - 1, dRandReal() * 2 - 1, dRandReal() * 2 - 1, dRandReal() * 10 - 5);
	dBodySetRotation(Body, r);

	// Once attached, the geom follows the body, which is why only the body was placed and turned
	// above.
	Geom = dCreateSphere(Space, BallRadius);
	nlassert(Geom);
	dGeomSetBody(Geom, Body);
	setBallMass(Body, usableSphereDensity());
	// Stored as a Client pointer, so whoever reads it back from the geom must cast it to Client *
	// and not straight to the base class.
	dGeomSetData(Geom, this);

	nlinfo("Adding player %d with name %s from %s: %s", Id, escapeForLog(Name).c_str(), sockIdText(From).c_str(),
	       peerAddressText(From).c_str());
}

Client::~Client()
{
	// The geom refers to the body, so it goes first.
	if (Geom)
		dGeomDestroy(Geom);
	if (Body)
		dBodyDestroy(Body);
	Geom = nullptr;
	Body = nullptr;
}

uint32 clientCapacity()
{
	// 12 start points give 12, 300 give 255.
	return StartPointList.size() < MaxPlayers ? (uint32)StartPointList.size() : MaxPlayers;
}

bool addClient(const std::string &name, NLNET::TSockId from, uint32 totalScore)
{
	nlwarning("*** New client '%s' connected from '%s'", escapeForLog(name).c_str(), peerAddressText(from).c_str());

	// Held from the capacity check to the last send, so the list the newcomer is told about is the
	// one the others see.
	TClientsAccess clients(&Clients);
	TClientList &list = clients.value();
	if (list.size() >= clientCapacity())
	{
		// Callers check first; this keeps a wrong call from breaking the registry.
		nlwarning("Too much players online");
		return false;
	}

	// Construct before push_back: the constructor reads the list's length as the start point
	// index.
	Client *newcomer = new Client(from, name, totalScore);
	list.push_back(newcomer);
	++NbPlayers;
	nlassert(NbPlayers == list.size());
	// A connection keeps its first player. The lookup finds nobody for a null socket, so a dummy
	// takes this branch too.
	if (!findClientBySocket(from))
		setConnectionPlayer(from, newcomer);

	NLNET::CMessage join, announce;
	buildChat(join, joinLine(name));
	buildLoginOther(announce, newcomer->Id, newcomer->Name, newcomer->TotalScore);

	// The newcomer reads its own join line before its LOGIN; for a dummy sendMessage drops it.
	sendMessage(join, from);
	for (Client *c : list)
	{
		if (c == newcomer || c->From == NLNET::InvalidSockId)
			continue;
		sendMessage(announce, c->From);
		sendMessage(join, c->From);
	}
	sendToSpectators(announce);
	sendToSpectators(join);

	// The newcomer then gets its self LOGIN, the welcome line and one LOGIN for each player
	// already there, in join order.
	if (from != NLNET::InvalidSockId)
	{
		NLNET::CMessage msg;
		buildLoginSelf(msg, newcomer->Id, newcomer->TotalScore);
		sendMessage(msg, from);
		buildChat(msg, WelcomeLine);
		sendMessage(msg, from);
		for (Client *c : list)
		{
			if (c == newcomer)
				continue;
			buildLoginOther(msg, c->Id, c->Name, c->TotalScore);
			sendMessage(msg, from);
		}
	}
	return true;
}

void removeClient(uint32 id)
{
	TClientsAccess clients(&Clients);
	TClientList &list = clients.value();

	TClientList::iterator it = list.begin();
	while (it != list.end() && (*it)->Id != id)
		++it;
	if (it == list.end())
		return;

	Client *leaving = *it;
	nlwarning("*** Client '%s' disconnected", escapeForLog(leaving->Name).c_str());

	NLNET::CMessage logout, leave;
	buildLogout(logout, leaving->Id);
	buildChat(leave, leaveLine(leaving->Name));
	// The leaving player is still in the list, so its own connection gets the LOGOUT and the leave
	// line too.
	for (Client *c : list)
	{
		if (c->From == NLNET::InvalidSockId)
			continue;
		sendMessage(logout, c->From);
		sendMessage(leave, c->From);
	}
	sendToSpectators(logout);
	sendToSpectators(leave);

	// Both values need the record, so they are taken before the delete. For a dummy the lookup
	// gives null and the flag stays false.
	NLNET::TSockId from = leaving->From;
	bool wasTheConnections = findClientBySocket(from) == leaving;
	delete leaving;
	// The list holds plain pointers: erase drops the entry only, and the record had to be deleted
	// separately.
	list.erase(it);
	--NbPlayers;
	nlassert(NbPlayers == list.size());
	// Until setConnectionPlayer runs, the connection's Player still points at the deleted record.
	if (wasTheConnections)
	{
		// Only tests put two players on one connection; the next one takes over.
		Client *next = nullptr;
		for (Client *c : list)
			if (c->From == from && !next)
				next = c;
		setConnectionPlayer(from, next);
	}
}

void removeClientBySocket(NLNET::TSockId from)
{
	TClientsAccess clients(&Clients);
	if (Client *c = findClientBySocket(from))
		removeClient(c->Id);
}

void removeClientByName(const std::string &name)
{
	TClientsAccess clients(&Clients);
	for (Client *c : clients.value())
	{
		if (c->Name == name)
		{
			// removeClient erases the element this loop stands on, so the loop must not advance
			// afterwards. Other players of the same name stay.
			removeClient(c->Id);
			return;
		}
	}
}

void clearClients()
{
	TClientsAccess clients(&Clients);
	// The list is full of dangling pointers until clear() below; the lock keeps other threads from
	// walking it meanwhile.
	for (Client *c : clients.value())
		delete c;
	clients.value().clear();
	NbPlayers = 0;
	forgetAllPlayers();
}

Client *findClientById(uint32 id)
{
	TClientsAccess clients(&Clients);
	for (Client *c : clients.value())
		if (c->Id == id)
			return c;
	return nullptr;
}

Client *findClientBySocket(NLNET::TSockId from)
{
	if (from == NLNET::InvalidSockId)
		return nullptr;
	TClientsAccess clients(&Clients);
	const CConnection *conn = findConnection(from);
	return conn ? conn->Player : nullptr;
}

void sendToAllClients(NLNET::CMessage &msg)
{
	TClientsAccess clients(&Clients);
	for (Client *c : clients.value())
		if (c->From != NLNET::InvalidSockId)
			sendMessage(msg, c->From);
	sendToSpectators(msg);
}

CUpdateEntry makeUpdateEntry(Client &c)
{
	CUpdateEntry e;
	e.Id = c.Id;
	const dReal *p = dBodyGetPosition(c.Body);
	// ODE orders quaternions w, x, y, z, as CUpdateEntry::Quat does, so the components are copied
	// index by index.
	dQuaternion q;
	dRtoQ(dBodyGetRotation(c.Body), q);
	const dReal *w = dBodyGetAngularVel(c.Body);
	for (int i = 0; i < 3; ++i)
	{
		e.Pos[i] = (float)p[i];
		c.Pos[i] = e.Pos[i];
		e.AngVel[i] = (float)w[i];
	}
	for (int i = 0; i < 4; ++i)
		e.Quat[i] = (float)q[i];
	return e;
}

void buildDebugFor(NLNET::CMessage &msg, const Client &c)
{
	const dReal *p = dBodyGetPosition(c.Body);
	const dReal *v = dBodyGetLinearVel(c.Body);
	const dReal *w = dBodyGetAngularVel(c.Body);
	float pos[3] = {(float)p[0], (float)p[1], (float)p[2]};
	float vel[3] = {(float)v[0], (float)v[1], (float)v[2]};
	float ang[3] = {(float)w[0], (float)w[1], (float)w[2]};
	buildDebug(msg, pos, vel, ang);
}
