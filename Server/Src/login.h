// Accounts kept in the server's configuration file, and the login checks.
#ifndef VORLIX_LOGIN_H
#define VORLIX_LOGIN_H

#include "nel/misc/time_nl.h"
#include "nel/misc/types_nl.h"
#include "nel/net/callback_net_base.h"

#include <string>

namespace NLMISC
{
class CConfigFile;
}

// Longest login and password, in bytes.
const uint32 MaxLoginLength = 20;

// Remembers the file that holds `Accounts` and `Admin` and checks both at
// start-up: a missing key throws NLMISC::EUnknownVar, a key that is not a list
// of strings throws NLMISC::EBadType (so does `Spectators`, which may be
// missing); a trailing incomplete triple is ignored with a warning. The
// service's init calls it before the server listens.
void initAccounts(NLMISC::CConfigFile &cfg);

// The decision for a LOGIN: an empty refusal when accepted (totalScore set to
// the account's total), otherwise the refusal text and whether it counts
// against the peer in the guessing guard (a full server or a server error
// does not).
struct CLoginDecision
{
	std::string Refusal;
	bool CountsAgainstPeer = false;
	// A new account accepted in memory: the ticket of the save that holds it.
	// It is welcomed only once that save is on disk (settleNewAccount).
	uint64 AwaitSave = 0;
};
// May append a new account and save the file, waiting for the save; a new
// account that could not be saved is refused and dropped. A password stored
// in clear is replaced by its hash at its first good login. Hashes outside
// the "clients" lock.
CLoginDecision decideLogin(const std::string &login, const std::string &password, uint32 &totalScore);

// decideLogin in its three parts, so that the hash can run elsewhere.
struct CLoginWork
{
	std::string Login;
	std::string Password;
	// The account's stored password as found, for a known login.
	bool Known = false;
	std::string Stored;
	// Filled by doLoginWork: whether the password matched, and the hash to
	// store (a new account's, or the replacement of a password kept in clear).
	bool Hashed = false;
	bool Match = false;
	std::string NewHash;
	// The peer's address, for the already-online text that another LOGIN of
	// the same new account gets while its save runs.
	std::string PeerAddress;
};
// The tests that need no hash (texts, accounts, capacity, lookup, admin rule);
// an empty refusal leaves work ready for doLoginWork. Service thread.
CLoginDecision prepareLogin(const std::string &login, const std::string &password, CLoginWork &work);
// The hash or the verification; touches nothing shared, so any thread.
void doLoginWork(CLoginWork &work);
// On the service thread once the work is done: all the tests again, in their
// order, under the "clients" lock, then the file's update. Sets redo, deciding
// nothing, when the stored entry changed since prepareLogin.
CLoginDecision finishLogin(const CLoginWork &work, uint32 &totalScore, bool &redo);
// Once the save of a new account (AwaitSave) is done: the answer, the
// account dropped again when the save failed.
CLoginDecision settleNewAccount(const CLoginWork &work, bool saved);
// decideLogin's refusal text alone.
std::string checkLogin(const std::string &login, const std::string &password, uint32 &totalScore);

// The refusal for a login and password by their texts alone (empty, too
// long, bytes a login may not hold), or an empty string.
std::string loginTextRefusal(const std::string &login, const std::string &password);
// True when the accounts file lists login.
bool accountExists(const std::string &login);
// Adds an account with a hashed password and a total of 0 to the file given
// to initAccounts, in memory; the caller saves.
void appendAccount(const std::string &login, const std::string &hash);

// "Server full, N players connected".
std::string serverFullText();

// Stored form of a new password (argon2id text form); empty on failure.
std::string hashPassword(const std::string &password);
// True for a stored entry made by hashPassword, false for one written in clear.
bool isPasswordHash(const std::string &stored);
// True when password matches the stored element: a hash is verified, any
// other text is compared as a plain-text password in constant time.
bool passwordMatches(const std::string &password, const std::string &stored);

// Writes total into the first account named name; false when there is none.
// Saving is asked for through account_saves.h.
bool writeAccountTotal(const std::string &name, uint32 total);

// True when name is listed in `Admin` (read anew at each call).
bool isAdminLogin(const std::string &name);
// True when name is listed in `Spectators`, an optional key (read anew at
// each call): such a login joins without a ball, even on a full server.
bool isSpectatorLogin(const std::string &name);

// Guessing guard around checkLogin, per connection and per address.
enum TLoginGate
{
	LoginAllowed,
	// Answered with ThrottledText, not checked.
	LoginThrottled,
	// Too many refusals on this connection: no answer at all.
	LoginIgnored
};
extern const char *const ThrottledText;
const uint32 MaxRefusalsPerConnection = 3;
const uint32 FreeRefusalsPerAddress = 10;

TLoginGate loginGate(NLNET::TSockId from);
// A refusal that counts against the connection and its address; returns the
// counts as text for the log, " (N on this connection, M from HOST)".
std::string noteLoginRefused(NLNET::TSockId from);
// The addresses' side of the guard: whether an address must wait before its
// next LOGIN is checked, and a refusal noted against it (its count returned).
// An address forgets after 10 minutes without a refusal; at most
// MaxRefusedAddresses are kept, the least recently refused going first.
bool addressThrottled(const std::string &host, NLMISC::TTime now);
uint32 noteAddressRefused(const std::string &host, NLMISC::TTime now);
size_t refusedAddressCount();
const size_t MaxRefusedAddresses = 65536;
// Clears the addresses' counters (tests); the connections' go with their
// records (resetConnections).
void resetLoginGuard();

#endif
