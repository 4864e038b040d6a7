/*
 * Checks how readStoredPassword turns a stored value into a password: one protected by the current
 * user is decoded, plain text comes back unchanged, and a protected value that cannot be decoded
 * gives an empty string. The user is switched by pointing XDG_CONFIG_HOME at another folder under
 * one temporary home. TearDown puts the variable back.
 */
#include "password.h"

#include "platform/dpapi.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// Each user's key lives in their own configuration folder.
class PasswordTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char *old = std::getenv("XDG_CONFIG_HOME");
		// Unset and empty are different states, so TearDown needs more than the value.
		m_HadOld = old != nullptr;
		m_Old = old ? old : "";
		useUser("alice");
	}
	void TearDown() override
	{
		if (m_HadOld)
			setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}
	void useUser(const std::string &name) { setenv("XDG_CONFIG_HOME", m_Home.file(name).c_str(), 1); }
	std::string protect(const std::string &secret)
	{
		std::string text;
		EXPECT_TRUE(platform::protectSecret(secret, text));
		return text;
	}

	CTempDir m_Home{"vorlix_password_test"};
	bool m_HadOld = false;
	std::string m_Old;
};

TEST_F(PasswordTest, ProtectedValuesGiveThePasswordAndOthersAreThePasswordItself)
{
	std::string mine = protect("hunter2");
	useUser("bob");
	std::string bobs = protect("bobpw");
	useUser("alice");
	std::string damaged = mine;
	// Guarantees a real change: 'A' becomes 'B', any other character becomes 'A'.
	damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
	struct
	{
		std::string Stored;
		std::string Expected;
	} cases[] = {
	    {mine, "hunter2"}, {"hunter2", "hunter2"},  // written by hand
	    {"", ""},          {bobs, ""},              // another user's: never the protected text as the password
	    {damaged, ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(readStoredPassword(c.Stored), c.Expected) << c.Stored;
}

}  // namespace
