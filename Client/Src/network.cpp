#include "network.h"

#include "config.h"
#include "controller.h"
#include "demo_recorder.h"
#include "demo_replay.h"
#include "fatal_error.h"
#include "game.h"
#include "password.h"
#include "protocol.h"
#include "spectator.h"
#include "text_escape.h"

#include "nel/misc/debug.h"
#include "nel/misc/stream.h"
#include "nel/net/inet_address.h"

#include <cmath>

using NLNET::CCallbackNetBase;
using NLNET::CMessage;
using NLNET::TSockId;

NLNET::CCallbackClient *vxClient = NULL;

const NLNET::TCallbackItem vxCallbackArray[vxCallbackCount] = {
    {MsgUpdate, onUpdate},
    {MsgLogin, onLogin},
    {MsgLogout, onLogout},
    {MsgError, onError},
    {MsgOpenClose, onOpenClose},
    {MsgStartSession, onStartSession},
    {MsgEndSession, onEndSession},
    {MsgDebug, onDebug},
    {MsgPing, onPing},
    {MsgChat, onChat},
};

namespace
{

// Alpha is 0x80 in all four, about half: 128 / 255.
const Color PlayerColors[4] = {0x80c00000, 0x8000c000, 0x800000c0, 0x80c000c0};

const char *const LostConnection = "Lost connection to the server :(";

[[noreturn]] void badMessage(const char *name)
{
	// Thrown through vxClient->update into vxUpdate's catch, so one unreadable payload is treated
	// like a dropped connection.
	throw NLMISC::EStream(std::string("malformed ") + name + " message");
}

void checkConnection()
{
	if (!vxClient || !vxClient->connected())
		nlerror("%s", LostConnection);
}

bool finite3(const float v[3])
{
	return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

CWorld &world()
{
	return CGame::instance()->getWorld();
}

CController *controller()
{
	return CGame::instance()->getController();
}

// Every message passes the recorder, as the wire carried it, before its handler.
void onReceived(CMessage &msgin, TSockId from, CCallbackNetBase &netbase)
{
	demoRecorder().message(msgin);
	vxDispatch(msgin, from, netbase);
}

// A replay has no server to send to.
bool replaying()
{
	return activeReplay() != nullptr;
}

CNetClock &netClock()
{
	return CGame::instance()->getNetClock();
}

// A replay shows the own ball as it was sent, the player's inputs not being
// in the recording.
bool predicting()
{
	return clientConfig().Prediction != 0 && !replaying();
}

// The own ball's entry of the last UPDATE, waiting for the DEBUG of the same
// tick, which adds its linear velocity.
struct COwnEntry
{
	bool Valid = false;
	double KeyTime = 0;
	float Quat[4] = {1, 0, 0, 0};
} OwnEntry;

}  // namespace

Color playerColor(uint8 id)
{
	// The mask keeps the index within the four colours for any id: id 6 gives 6 & 3 = 2, the same
	// colour as id 2.
	return PlayerColors[id & 3];
}

bool vxConnect(std::string &error)
{
	nlassert(vxClient == NULL);
	error.clear();
	try
	{
		vxClient = new NLNET::CCallbackClient();
		std::string host = ConfigFile.getVar("ServerHost").asString();
		vxClient->connect(NLNET::CInetAddress(host, GamePort));
		vxAddCallbacks(*vxClient);
		std::string login = ConfigFile.getVar("Login").asString();
		std::string password = loginPassword(ConfigFile.getVar("Password").asString());
		CMessage msg;
		buildLoginRequest(msg, login, password);
		vxClient->send(msg);
		return true;
	}
	catch (const NLMISC::Exception &e)
	{
		error = std::string("Can't connect to server: ") + e.what();
		delete vxClient;
		vxClient = NULL;
		return false;
	}
}

void vxUpdate()
{
	if (!vxClient)
		return;
	// What arrived before the server closed the connection (an ERROR, the own
	// LOGOUT) is handled before the loss is reported.
	bool wasConnected = vxClient->connected();
	try
	{
		vxClient->update(0);
	}
	catch (const NLMISC::Exception &e)
	{
		nlerror("%s %s", LostConnection, e.what());
	}
	// Tests the state taken before the update. A connection that drops during this update is
	// therefore reported on the next call, unless the update itself threw.
	if (!wasConnected)
		nlerror("%s", LostConnection);
}

void vxAddCallbacks(NLNET::CCallbackClient &client)
{
	NLNET::TCallbackItem received[vxCallbackCount];
	for (sint i = 0; i < vxCallbackCount; ++i)
		received[i] = {vxCallbackArray[i].Key, onReceived};
	client.addCallbackArray(received, vxCallbackCount);
}

bool vxDispatch(CMessage &msgin, TSockId from, CCallbackNetBase &netbase)
{
	for (const NLNET::TCallbackItem &item : vxCallbackArray)
	{
		if (msgin.getName() == item.Key)
		{
			item.Callback(msgin, from, netbase);
			return true;
		}
	}
	return false;
}

void vxRelease()
{
	if (!vxClient)
		return;
	vxClient->disconnect();
	delete vxClient;
	vxClient = NULL;
}

void vxSendUpdate(uint8 id, float a, float b, float c)
{
	// A spectator has no ball to steer.
	if (!vxClient || replaying() || spectating())
		return;
	checkConnection();
	try
	{
		CMessage msg;
		buildClientUpdate(msg, id, a, b, c);
		vxClient->send(msg);
	}
	catch (const NLMISC::Exception &e)
	{
		nlerror("%s %s", LostConnection, e.what());
	}
}

void vxSendCommand(const std::string &commandLine)
{
	if (replaying())
		return;
	checkConnection();
	CMessage msg;
	buildCommand(msg, commandLine);
	vxClient->send(msg);
}

void vxSendOpenClose()
{
	if (replaying() || spectating())
		return;
	checkConnection();
	CMessage msg;
	buildOpenCloseRequest(msg);
	vxClient->send(msg);
}

bool vxSendPing()
{
	if (!vxClient || !vxClient->connected())
		return false;
	CMessage msg;
	buildPing(msg);
	vxClient->send(msg);
	return true;
}

void vxSendChat(const std::string &line)
{
	if (replaying())
		return;
	checkConnection();
	CMessage msg;
	if (!line.empty() && line[0] == '/')
		buildCommand(msg, line.substr(1));
	else
		buildChat(msg, line);
	vxClient->send(msg);
}

void onLogin(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	CLoginInfo info;
	if (!parseLoginAnswer(msgin, info))
		badMessage(MsgLogin);
	if (info.Self && info.Id == SpectatorPlayerId)
	{
		// The server lists this login as a spectator: no ball of its own.
		nlinfo("je regarde la partie");
		setSpectating(true);
		return;
	}
	// A second LOGIN for an id on show takes over its entity rather than
	// leaving a ghost ball behind.
	CPlayer *player = world().getPlayerById(info.Id);
	bool isNew = player == nullptr;
	if (isNew)
		player = new CPlayer();
	player->setColors(playerColor(info.Id), playerColor(info.Id));
	player->Id = info.Id;
	player->TotalScore = info.TotalScore;
	if (isNew)
		world().addPlayer(player);
	if (info.Self)
	{
		nlinfo("je suis le joueur %d et j'ai le score ", info.Id);
		controller()->setOwnPlayer(player);
	}
	else
	{
		nlinfo("un nouveau joueur %d du nom de %s et de score %d", info.Id, escapeForLog(info.Name).c_str(),
		       (int)info.TotalScore);
		player->Name = info.Name;
	}
}

void onUpdate(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	uint16 intervalMs = 0;
	std::vector<CUpdateEntry> entries;
	if (!parseServerUpdate(msgin, intervalMs, entries))
		badMessage(MsgUpdate);
	float dt = intervalMs * 0.001f;
	double keyTime = netClock().onUpdate(intervalMs);
	OwnEntry.Valid = false;
	for (const CUpdateEntry &e : entries)
	{
		bool finite = finite3(e.Pos) && finite3(e.AngVel) && std::isfinite(e.Quat[0]) && finite3(e.Quat + 1);
		if (!finite)
			continue;
		CPlayer *player = world().getPlayerById(e.Id);
		if (!player)
			continue;
		// The position key first: it advances the key clock the orientation key takes.
		player->addPositionKey(CVector3(e.Pos[0], e.Pos[1], e.Pos[2]), dt);
		player->addOrientationKey(e.Quat, e.AngVel, dt);
		player->addBufferedState(keyTime, CVector3(e.Pos[0], e.Pos[1], e.Pos[2]), e.Quat, e.AngVel);
		if (player == controller()->getOwnPlayer())
		{
			OwnEntry.Valid = true;
			OwnEntry.KeyTime = keyTime;
			for (int i = 0; i < 4; ++i)
				OwnEntry.Quat[i] = e.Quat[i];
		}
	}
}

void onLogout(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	uint8 id = 0;
	if (!parseLogout(msgin, id))
		badMessage(MsgLogout);
	CPlayer *player = world().getPlayerById(id);
	if (!player)
		return;
	world().removePlayer(player);
	nlinfo("le joueur %d est parti", id);
	if (player == controller()->getOwnPlayer())
	{
		// A spectator's stand-in left, or a replay reached its recording's end.
		if (!spectating() && !replaying())
			nlerror("You have been kicked");
		controller()->setOwnPlayer(nullptr);
	}
	delete player;
}

void onError(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	std::string reason;
	if (!parseError(msgin, reason))
		badMessage(MsgError);
	fatalError(reason);
}

void onOpenClose(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	uint8 id = 0;
	if (!parseOpenCloseAnswer(msgin, id))
		badMessage(MsgOpenClose);
	CPlayer *player = world().getPlayerById(id);
	if (!player)
		return;
	player->toggleOpenClose();
	if (player == controller()->getOwnPlayer())
	{
		// A toggle the prediction already made has had its fresh controls.
		bool predicted = predicting() && world().getPrediction().onToggle(netClock().eventTime());
		if (!predicted)
			controller()->resetControls();
	}
}

void onStartSession(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	float countdownMs = 0;
	if (!parseStartSession(msgin, countdownMs))
		badMessage(MsgStartSession);
	CGame::instance()->startSession(countdownMs * 0.001f);
}

void onEndSession(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	std::vector<CScoreEntry> entries;
	if (!parseEndSession(msgin, entries))
		badMessage(MsgEndSession);
	// The scores are set before endSession is called, so the game ends the session with the final
	// values in place. Ids without a player are skipped.
	for (const CScoreEntry &e : entries)
	{
		nlinfo("score du joueur %d", e.Id);
		CPlayer *player = world().getPlayerById(e.Id);
		if (player)
			player->setScore(e.Score, e.TotalScore);
	}
	CGame::instance()->endSession();
}

void onDebug(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	float pos[3], vel[3], angVel[3];
	// Only the prediction reads it: one it cannot read is left alone.
	if (!parseDebug(msgin, pos, vel, angVel))
		return;
	// The own ball's state of this tick: the UPDATE's orientation, the
	// rest from here.
	if (!OwnEntry.Valid)
		return;
	OwnEntry.Valid = false;
	bool finite = finite3(pos) && finite3(vel) && finite3(angVel) && std::isfinite(OwnEntry.Quat[0]) &&
	              finite3(OwnEntry.Quat + 1);
	if (finite && predicting())
		world().getPrediction().onServerState(netClock().predictionTime(OwnEntry.KeyTime), pos, OwnEntry.Quat, vel,
		                                      angVel);
}

void onPing(CMessage &, TSockId, CCallbackNetBase &)
{
	netClock().onPingAnswer();
}

void onChat(CMessage &msgin, TSockId, CCallbackNetBase &)
{
	std::string text;
	if (!parseChat(msgin, text))
		badMessage(MsgChat);
	CGame::instance()->getHud().addChatLine(text);
}
