#include "login.h"

#include "account_saves.h"
#include "connections.h"
#include "log_escape.h"
#include "protocol.h"
#include "registry.h"
#include "server_net.h"

#include "nel/misc/config_file.h"
#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"

#include <sodium.h>

#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

namespace
{

NLMISC::CConfigFile *AccountsCfg = nullptr;
// New accounts whose save runs, with their peer's address.
std::map<std::string, std::string> AwaitingSave;

// About 10-20 ms per hash on the servers we run: slow for a guesser, short
// enough for the service thread.
const unsigned long long HashOpsLimit = 2;
const size_t HashMemLimit = 12u * 1024u * 1024u;

const char *const HashPrefix = "$argon2";

const char *const AccountsKey = "Accounts";
const char *const AdminKey = "Admin";
const char *const SpectatorsKey = "Spectators";

bool sodiumReady()
{
	static const bool ready = sodium_init() >= 0;
	return ready;
}

// Logins are written into the configuration file, whose strings have no
// escapes: only bytes that can never end or bend a string are allowed.
bool loginCharsAllowed(const std::string &login)
{
	for (char ch : login)
	{
		if (!isLoginChar(ch))
			return false;
	}
	return true;
}

void checkStringList(NLMISC::CConfigFile &cfg, const char *key)
{
	NLMISC::CConfigFile::CVar &var = cfg.getVar(key);
	if (var.size() > 0 && var.Type != NLMISC::CConfigFile::CVar::T_STRING)
		throw NLMISC::EBadType(NLMISC::toString("variable \"%s\" in file \"%s\" must be a list of strings", key,
		                                        cfg.getFilename().c_str()));
}

uint32 parseTotal(const std::string &text, const std::string &login)
{
	uint32 total = 0;
	if (!NLMISC::fromString(text, total) || text.empty() || text[0] == '-' || text[0] == '+')
	{
		nlwarning("Account %s: total '%s' is not a number, counted as 0", escapeForLog(login).c_str(),
		          escapeForLog(text).c_str());
		return 0;
	}
	return total;
}

// Index of the first complete triple whose login is name, or -1.
long findAccount(const NLMISC::CConfigFile::CVar &accounts, const std::string &name)
{
	uint32 n = accounts.size();
	for (uint32 k = 0; k + 2 < n; k += 3)
		if (accounts.StrValues[k] == name)
			return (long)k;
	return -1;
}

CLoginDecision refused(const std::string &text)
{
	return CLoginDecision{text, true};
}

// Says nothing about an account or a password, or is the server's own fault.
CLoginDecision notCounted(const std::string &text)
{
	return CLoginDecision{text, false};
}

// --- guessing guard ---

// Refused addresses, least recently refused first, so that pruning and the
// cap take from the front and a refusal costs the same at any size.
struct CAddrGuard
{
	std::string Host;
	uint32 Refusals = 0;
	NLMISC::TTime Last = 0;
};
typedef std::list<CAddrGuard> TAddrOrder;
TAddrOrder AddrOrder;
std::unordered_map<std::string, TAddrOrder::iterator> AddrGuards;
bool AddrPruned = false;
NLMISC::TTime AddrLastPrune = 0;

// An address forgets its refusals after this long without one.
const NLMISC::TTime AddrMemoryMs = 10 * 60 * 1000;
const NLMISC::TTime MaxAddrWaitMs = 60 * 1000;
const NLMISC::TTime AddrPruneEveryMs = 1000;

NLMISC::TTime addrWait(uint32 refusals)
{
	if (refusals < FreeRefusalsPerAddress)
		return 0;
	uint32 doublings = refusals - FreeRefusalsPerAddress;
	if (doublings > 6)
		doublings = 6;
	NLMISC::TTime wait = (NLMISC::TTime)1000 << doublings;
	return wait < MaxAddrWaitMs ? wait : MaxAddrWaitMs;
}

void forgetAddress(TAddrOrder::iterator it)
{
	AddrGuards.erase(it->Host);
	AddrOrder.erase(it);
}

// At most once a second: the addresses whose memory ran out, from the front.
void pruneAddresses(NLMISC::TTime now)
{
	if (AddrPruned && now >= AddrLastPrune && now - AddrLastPrune < AddrPruneEveryMs)
		return;
	AddrPruned = true;
	AddrLastPrune = now;
	while (!AddrOrder.empty() && now - AddrOrder.front().Last > AddrMemoryMs)
		forgetAddress(AddrOrder.begin());
}

}  // namespace

const char *const ThrottledText = "Too many refused logins, try again later";

void initAccounts(NLMISC::CConfigFile &cfg)
{
	if (!sodiumReady())
		throw NLMISC::Exception("libsodium could not be initialised");
	checkStringList(cfg, AccountsKey);
	checkStringList(cfg, AdminKey);
	// Optional: an older file has no spectators.
	if (cfg.exists(SpectatorsKey))
		checkStringList(cfg, SpectatorsKey);
	uint32 n = cfg.getVar(AccountsKey).size();
	if (n % 3 != 0)
		nlwarning("Accounts: the last %u element(s) do not make a whole account and are ignored", n % 3);
	// The saves of a former file finish first.
	setAccountsSaveFile(&cfg);
	AccountsCfg = &cfg;
	AwaitingSave.clear();
	nlinfo("%u accounts, %u admin logins", n / 3, cfg.getVar(AdminKey).size());
}

std::string hashPassword(const std::string &password)
{
	if (!sodiumReady())
		return std::string();
	char out[crypto_pwhash_STRBYTES];
	if (crypto_pwhash_str(out, password.data(), password.size(), HashOpsLimit, HashMemLimit) != 0)
		return std::string();
	return std::string(out);
}

bool isPasswordHash(const std::string &stored)
{
	return stored.size() > MaxLoginLength && stored.compare(0, 7, HashPrefix) == 0;
}

bool passwordMatches(const std::string &password, const std::string &stored)
{
	if (!sodiumReady())
		return false;
	if (isPasswordHash(stored))
		return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;

	// Plain text written by hand: compare digests so the time does not
	// depend on where the texts differ or on their lengths.
	unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
	crypto_generichash(a, sizeof a, (const unsigned char *)password.data(), password.size(), nullptr, 0);
	crypto_generichash(b, sizeof b, (const unsigned char *)stored.data(), stored.size(), nullptr, 0);
	return sodium_memcmp(a, b, sizeof a) == 0;
}

namespace
{

// --- the steps of a LOGIN's decision, in the order they are tested ---

// The texts alone, before anything is looked up.
CLoginDecision checkTexts(const std::string &login, const std::string &password)
{
	if (login.empty())
		return refused("Bad login, it must not be empty");
	if (password.empty())
		return refused("Bad password, it must not be empty");
	if (login.size() > MaxLoginLength)
		return refused("Bad login, it must be <= 20 char");
	if (password.size() > MaxLoginLength)
		return refused("Bad password, it must be <= 20 char");
	if (!loginCharsAllowed(login))
		return refused("Bad login, it must only contain letters, digits, '_', '-' or '.'");
	return CLoginDecision();
}

// A server error is not the peer's doing.
CLoginDecision accountsMissing()
{
	return notCounted("Server error, the accounts are not available");
}

// The Accounts list when it can be used, else null.
NLMISC::CConfigFile::CVar *usableAccounts()
{
	if (!AccountsCfg)
		return nullptr;
	NLMISC::CConfigFile::CVar *accounts = AccountsCfg->getVarPtr(AccountsKey);
	if (!accounts || (accounts->size() > 0 && accounts->Type != NLMISC::CConfigFile::CVar::T_STRING))
		return nullptr;
	return accounts;
}

// The caller holds the "clients" lock.
bool serverFull(TClientList &list)
{
	return list.size() >= clientCapacity();
}

// Every test that needs no hash, in order: the texts, the accounts, the
// capacity, the lookup and the admin rule. Fills what the hash step needs.
CLoginDecision checkBeforeHash(const std::string &login, const std::string &password, TClientList &list,
                               CLoginWork &work)
{
	CLoginDecision d = checkTexts(login, password);
	if (!d.Refusal.empty())
		return d;
	if (!AccountsCfg)
		return accountsMissing();
	// A spectator takes no start point.
	if (serverFull(list) && !isSpectatorLogin(login))
		return notCounted(serverFullText());
	NLMISC::CConfigFile::CVar *accounts = usableAccounts();
	if (!accounts)
		return accountsMissing();
	work.Login = login;
	work.Password = password;
	long k = findAccount(*accounts, login);
	work.Known = k >= 0;
	work.Stored = work.Known ? accounts->StrValues[k + 1] : std::string();
	// Whoever came first would own an admin login registered on the spot.
	if (!work.Known && isAdminLogin(login))
		return refused("Bad login, an admin login must already have an account");
	return CLoginDecision();
}

// Hashing and verifying, the slow step: touches nothing shared.
void hashStep(CLoginWork &work)
{
	work.Match = false;
	work.NewHash.clear();
	if (work.Known)
	{
		work.Match = passwordMatches(work.Password, work.Stored);
		// A password written by hand in clear is replaced by its hash at its
		// first good login, so the file keeps no password in clear for long.
		if (work.Match && !isPasswordHash(work.Stored))
			work.NewHash = hashPassword(work.Password);
	}
	else
		work.NewHash = hashPassword(work.Password);
	work.Hashed = true;
}

// The known account's password and presence; sets totalScore when accepted.
CLoginDecision checkKnownAccount(const CLoginWork &work, const NLMISC::CConfigFile::CVar &accounts, long k,
                                 TClientList &list, uint32 &totalScore)
{
	if (!work.Match)
		return refused("Bad password");
	uint32 total = parseTotal(accounts.StrValues[k + 2], work.Login);
	for (const Client *c : list)
		if (c->Name == work.Login)
			return refused("player " + work.Login + " already online from " + peerAddressText(c->From));
	// Its first player is only waiting for the account's save.
	auto awaiting = AwaitingSave.find(work.Login);
	if (awaiting != AwaitingSave.end())
		return refused("player " + work.Login + " already online from " + awaiting->second);
	totalScore = total;
	return CLoginDecision();
}

// A clear password's hash goes into the file; the login stands either way.
void storeRehash(const CLoginWork &work, NLMISC::CConfigFile::CVar &accounts, long k)
{
	std::string plain = accounts.StrValues[k + 1];
	accounts.StrValues[k + 1] = work.NewHash;
	std::string login = work.Login, hash = work.NewHash;
	whenAccountsSaved(askAccountsSave(),
	                  [login, plain, hash](bool saved)
	                  {
		                  if (saved)
			                  return;
		                  // The clear entry stays until a save succeeds.
		                  NLMISC::CConfigFile::CVar *accounts = usableAccounts();
		                  long k = accounts ? findAccount(*accounts, login) : -1;
		                  if (k >= 0 && accounts->StrValues[k + 1] == hash)
			                  accounts->StrValues[k + 1] = plain;
		                  nlwarning("Account %s: its password could not be replaced by a hash, the file was not saved",
		                            escapeForLog(login).c_str());
	                  });
}

// Before an incomplete trailing triple, which stays ignored and kept.
void insertAccount(NLMISC::CConfigFile::CVar &accounts, const std::string &login, const std::string &hash)
{
	size_t whole = accounts.StrValues.size() - accounts.StrValues.size() % 3;
	accounts.Type = NLMISC::CConfigFile::CVar::T_STRING;
	accounts.Comp = true;
	accounts.StrValues.insert(accounts.StrValues.begin() + whole, {login, hash, "0"});
}

// A new account counts only once it is on disk: it is added now, and the
// save that holds it decides (settleNewAccount).
CLoginDecision registerAccount(const CLoginWork &work, NLMISC::CConfigFile::CVar &accounts, uint32 &totalScore)
{
	insertAccount(accounts, work.Login, work.NewHash);
	AwaitingSave[work.Login] = work.PeerAddress.empty() ? std::string("unknown") : work.PeerAddress;
	totalScore = 0;
	CLoginDecision d;
	d.AwaitSave = askAccountsSave();
	return d;
}

}  // namespace

CLoginDecision prepareLogin(const std::string &login, const std::string &password, CLoginWork &work)
{
	work = CLoginWork();
	TClientsAccess clients(&Clients);
	return checkBeforeHash(login, password, clients.value(), work);
}

void doLoginWork(CLoginWork &work)
{
	hashStep(work);
}

CLoginDecision finishLogin(const CLoginWork &work, uint32 &totalScore, bool &redo)
{
	redo = false;
	NLMISC::CConfigFile::CVar *accounts = nullptr;
	long k = -1;
	{
		// Every test again in the written order: the file or the registry may
		// have changed since the hash was asked for.
		TClientsAccess clients(&Clients);
		TClientList &list = clients.value();
		CLoginWork now;
		CLoginDecision d = checkBeforeHash(work.Login, work.Password, list, now);
		if (!d.Refusal.empty())
			return d;
		if (!work.Hashed || now.Known != work.Known || now.Stored != work.Stored)
		{
			// Hashed against another entry than the one now stored.
			redo = true;
			return CLoginDecision();
		}
		accounts = usableAccounts();
		if (work.Known)
		{
			k = findAccount(*accounts, work.Login);
			d = checkKnownAccount(work, *accounts, k, list, totalScore);
			if (!d.Refusal.empty())
				return d;
		}
		else if (work.NewHash.empty())
			return notCounted("Server error, can't store the new account");
	}

	// Only the service thread adds players and writes the file, so what was
	// tested above still holds; the file is written outside the lock.
	if (work.Known)
	{
		if (!work.NewHash.empty())
			storeRehash(work, *accounts, k);
		return CLoginDecision();
	}
	return registerAccount(work, *accounts, totalScore);
}

CLoginDecision settleNewAccount(const CLoginWork &work, bool saved)
{
	AwaitingSave.erase(work.Login);
	if (saved)
		return CLoginDecision();
	NLMISC::CConfigFile::CVar *accounts = usableAccounts();
	long k = accounts ? findAccount(*accounts, work.Login) : -1;
	if (k >= 0 && accounts->StrValues[k + 1] == work.NewHash)
		accounts->StrValues.erase(accounts->StrValues.begin() + k, accounts->StrValues.begin() + k + 3);
	return notCounted("Server error, can't save the new account");
}

CLoginDecision decideLogin(const std::string &login, const std::string &password, uint32 &totalScore)
{
	CLoginWork work;
	CLoginDecision d = prepareLogin(login, password, work);
	if (!d.Refusal.empty())
		return d;
	for (;;)
	{
		doLoginWork(work);
		bool redo = false;
		d = finishLogin(work, totalScore, redo);
		if (d.AwaitSave)
		{
			bool saved = false;
			whenAccountsSaved(d.AwaitSave, [&saved](bool ok) { saved = ok; });
			flushAccountsSaves();
			return settleNewAccount(work, saved);
		}
		if (!redo)
			return d;
		d = prepareLogin(login, password, work);
		if (!d.Refusal.empty())
			return d;
	}
}

std::string checkLogin(const std::string &login, const std::string &password, uint32 &totalScore)
{
	return decideLogin(login, password, totalScore).Refusal;
}

std::string loginTextRefusal(const std::string &login, const std::string &password)
{
	return checkTexts(login, password).Refusal;
}

bool accountExists(const std::string &login)
{
	NLMISC::CConfigFile::CVar *accounts = usableAccounts();
	return accounts && findAccount(*accounts, login) >= 0;
}

void appendAccount(const std::string &login, const std::string &hash)
{
	if (NLMISC::CConfigFile::CVar *accounts = usableAccounts())
		insertAccount(*accounts, login, hash);
}

std::string serverFullText()
{
	return "Server full, " + NLMISC::toString(clientCapacity()) + " players connected";
}

bool writeAccountTotal(const std::string &name, uint32 total)
{
	if (!AccountsCfg)
		return false;
	NLMISC::CConfigFile::CVar *accounts = AccountsCfg->getVarPtr(AccountsKey);
	if (!accounts || accounts->Type != NLMISC::CConfigFile::CVar::T_STRING)
		return false;
	long k = findAccount(*accounts, name);
	if (k < 0)
		return false;
	accounts->setAsString(NLMISC::toString(total), (uint)k + 2);
	return true;
}

namespace
{

bool listedIn(const char *key, const std::string &name)
{
	if (!AccountsCfg)
		return false;
	NLMISC::CConfigFile::CVar *list = AccountsCfg->getVarPtr(key);
	if (!list || list->Type != NLMISC::CConfigFile::CVar::T_STRING)
		return false;
	for (const std::string &a : list->StrValues)
		if (a == name)
			return true;
	return false;
}

}  // namespace

bool isAdminLogin(const std::string &name)
{
	return listedIn(AdminKey, name);
}

bool isSpectatorLogin(const std::string &name)
{
	return listedIn(SpectatorsKey, name);
}

TLoginGate loginGate(NLNET::TSockId from)
{
	CConnection *c = findConnection(from);
	if (c && c->LoginRefusals >= MaxRefusalsPerConnection)
	{
		if (!c->RefusalsWarned)
		{
			nlwarning("Login refused %u times on the connection from %s; its logins are now ignored", c->LoginRefusals,
			          peerAddressText(from).c_str());
			c->RefusalsWarned = true;
		}
		return LoginIgnored;
	}
	return addressThrottled(peerHostText(from), NLMISC::CTime::getLocalTime()) ? LoginThrottled : LoginAllowed;
}

std::string noteLoginRefused(NLNET::TSockId from)
{
	CConnection &c = connectionOf(from);
	++c.LoginRefusals;
	std::string host = peerHostText(from);
	uint32 n = noteAddressRefused(host, NLMISC::CTime::getLocalTime());
	return NLMISC::toString(" (%u on this connection, %u from %s)", c.LoginRefusals, n, host.c_str());
}

bool addressThrottled(const std::string &host, NLMISC::TTime now)
{
	auto a = AddrGuards.find(host);
	if (a == AddrGuards.end())
		return false;
	const CAddrGuard &g = *a->second;
	if (now - g.Last > AddrMemoryMs)
	{
		forgetAddress(a->second);
		return false;
	}
	return now - g.Last < addrWait(g.Refusals);
}

uint32 noteAddressRefused(const std::string &host, NLMISC::TTime now)
{
	pruneAddresses(now);
	auto a = AddrGuards.find(host);
	if (a == AddrGuards.end())
	{
		// The least recently refused address makes room.
		if (AddrOrder.size() >= MaxRefusedAddresses)
			forgetAddress(AddrOrder.begin());
		AddrOrder.push_back(CAddrGuard{host, 0, now});
		a = AddrGuards.emplace(host, std::prev(AddrOrder.end())).first;
	}
	else
		AddrOrder.splice(AddrOrder.end(), AddrOrder, a->second);
	CAddrGuard &g = *a->second;
	++g.Refusals;
	g.Last = now;
	return g.Refusals;
}

size_t refusedAddressCount()
{
	return AddrOrder.size();
}

void resetLoginGuard()
{
	AddrGuards.clear();
	AddrOrder.clear();
	AddrPruned = false;
}
