#include "platform/dpapi.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

class Protect : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved = old != nullptr ? old : "";
        hadOld = old != nullptr;
        ASSERT_TRUE(dir.valid());
        root = dir.path();
        useUser("alice");
    }
    void TearDown() override
    {
        if (hadOld)
            setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // Each user has a configuration folder of their own.
    void useUser(const std::string& name)
    {
        setenv("XDG_CONFIG_HOME", (root + "/" + name).c_str(), 1);
    }
    std::string keyFile(const std::string& name)
    {
        return root + "/" + name + "/vorlix/protect.key";
    }

    CTempDir dir{"vorlix_dpapi"};
    std::string root, saved;
    bool hadOld = false;
};

TEST_F(Protect, RoundTrip)
{
    for (const std::string& secret :
         {std::string("hunter2"), std::string(""), std::string("p\"a}s{s w0rd;\\"),
          std::string("\xc3\xa9t\xc3\xa9"), std::string(300, 'x')})
    {
        std::string text;
        ASSERT_TRUE(platform::protectSecret(secret, text));
        EXPECT_NE(text, secret);
        EXPECT_TRUE(platform::isProtectedText(text));
        EXPECT_EQ(platform::unprotectSecret(text), secret);
        std::string again;
        ASSERT_TRUE(platform::protectSecret(secret, again));
        EXPECT_NE(again, text) << "a fresh nonce each time";
    }
}

TEST_F(Protect, TheTextHasNoQuoteNorControlByte)
{
    for (int n = 0; n < 64; ++n)
    {
        std::string secret;
        for (int i = 0; i < n; ++i)
            secret += char(i * 37 + n);
        std::string text;
        ASSERT_TRUE(platform::protectSecret(secret, text));
        for (unsigned char c : text)
        {
            EXPECT_NE(c, '"');
            EXPECT_GE(c, 0x20);
            EXPECT_LT(c, 0x7F);
        }
    }
}

TEST_F(Protect, TheKeyFileIsTheUsersAlone)
{
    std::string text;
    ASSERT_TRUE(platform::protectSecret("x", text));
    struct stat st
    {
    };
    ASSERT_EQ(stat(keyFile("alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_uid, geteuid());
    // The key stays the same from one call to the next.
    std::string later;
    ASSERT_TRUE(platform::protectSecret("y", later));
    EXPECT_EQ(platform::unprotectSecret(text), "x");
}

TEST_F(Protect, UnrecoverableValuesGiveAnEmptySecret)
{
    std::string text;
    ASSERT_TRUE(platform::protectSecret("hunter2", text));
    useUser("bob"); // another key file
    EXPECT_EQ(platform::unprotectSecret(text), "") << "bob has no key yet";
    std::string bobs;
    ASSERT_TRUE(platform::protectSecret("other", bobs));
    EXPECT_EQ(platform::unprotectSecret(text), "") << "bob's key does not open alice's value";
    useUser("alice");
    ASSERT_EQ(unlink(keyFile("alice").c_str()), 0);
    EXPECT_EQ(platform::unprotectSecret(text), "") << "a lost key";
    std::string fresh;
    ASSERT_TRUE(platform::protectSecret("new", fresh));
    // Damaged or foreign texts.
    std::string damaged = fresh;
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(platform::unprotectSecret(damaged), "");
    for (const std::string clear : {"hunter2", "vxprot1:", "vxprot1:abc", "vxprot1:\"x\""})
    {
        EXPECT_FALSE(platform::isProtectedText(clear)) << clear;
        EXPECT_EQ(platform::unprotectSecret(clear), "") << clear;
    }
}

TEST_F(Protect, NoKeyCanBeMadeWithoutAFolder)
{
    // A file where the configuration folder should be.
    std::ofstream(root + "/blocked").put('x');
    setenv("XDG_CONFIG_HOME", (root + "/blocked").c_str(), 1);
    std::string text = "kept";
    EXPECT_FALSE(platform::protectSecret("secret", text));
    EXPECT_EQ(text, "kept");
}

} // namespace
