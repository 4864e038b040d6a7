/*
 * Exercises the protection calls against real key files under a temporary folder. The fixture
 * plays different users by pointing XDG_CONFIG_HOME at different subfolders, while the process
 * keeps its one real user id. The tests cover round trips, the alphabet of the text, the key
 * file's mode and lifetime, and the failure results. The last test also captures stderr to check
 * which step is logged and that the secret is not.
 */
#include "platform/dpapi.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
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
        // The old value is saved before the first assertion, because googletest runs TearDown even
        // when SetUp fails. hadOld tells an unset variable from an empty one, so that TearDown can
        // restore either.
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
        // The folder is not created here: the first protectSecret makes both root/name and the
        // folder below it, the two levels makeFolder can handle.
        setenv("XDG_CONFIG_HOME", (root + "/" + name).c_str(), 1);
    }
    std::string keyFile(const std::string& name)
    {
        // Repeats the path that configFolder and userKey build, and has to change with them.
        return root + "/" + name + "/vorlix/protect.key";
    }

    CTempDir dir{"vorlix_dpapi"};
    std::string root, saved;
    bool hadOld = false;
};

TEST_F(Protect, RoundTrip)
{
    // The empty secret seals to exactly 40 bytes, the least that decode accepts. The others bring
    // quotes and separators, UTF-8 bytes and a longer text.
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
    // Lengths 0 to 63 cover all three remainders of base64's 3-byte groups. The first byte equals
    // n, so the secrets themselves hold control bytes and, at n = 34, a quote.
    for (int n = 0; n < 64; ++n)
    {
        std::string secret;
        for (int i = 0; i < n; ++i)
            secret += char(i * 37 + n);
        std::string text;
        ASSERT_TRUE(platform::protectSecret(secret, text));
        // unsigned char keeps a byte of 0x80 or more from turning negative, so the upper bound
        // would catch it.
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
    // A second call that replaced the key would make the first text impossible to open.
    ASSERT_TRUE(platform::protectSecret("y", later));
    EXPECT_EQ(platform::unprotectSecret(text), "x");
}

TEST_F(Protect, UnrecoverableValuesGiveAnEmptySecret)
{
    std::string text;
    ASSERT_TRUE(platform::protectSecret("hunter2", text));
    useUser("bob"); // another key file
    // This has to come before bob seals anything. It covers the missing key, and the same call
    // after his protectSecret covers the wrong key.
    EXPECT_EQ(platform::unprotectSecret(text), "") << "bob has no key yet";
    std::string bobs;
    ASSERT_TRUE(platform::protectSecret("other", bobs));
    EXPECT_EQ(platform::unprotectSecret(text), "") << "bob's key does not open alice's value";
    useUser("alice");
    ASSERT_EQ(unlink(keyFile("alice").c_str()), 0);
    EXPECT_EQ(platform::unprotectSecret(text), "") << "a lost key";
    std::string fresh;
    // Makes a new key for alice, so the damaged text below is tried with the key that sealed it
    // and fails only for its damage.
    ASSERT_TRUE(platform::protectSecret("new", fresh));
    // Damaged or foreign texts.
    std::string damaged = fresh;
    // Swaps one character for another of the alphabet, so the form stays valid and the tag check
    // must refuse it. For "new" the text has 66 characters, and index 33 falls within the encoded
    // nonce.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(platform::unprotectSecret(damaged), "");
    // The first has no prefix; the other bodies have 0, 3 and 3 characters, far below the 54 that
    // decode requires.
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
    // mkdir on the parent finds the plain file and is ignored; the next mkdir, for the folder
    // inside it, then fails.
    setenv("XDG_CONFIG_HOME", (root + "/blocked").c_str(), 1);
    std::string text = "kept";
    EXPECT_FALSE(platform::protectSecret("secret", text));
    EXPECT_EQ(text, "kept");
}

// Each way protection fails leaves a line saying which step failed and
// why, and never the secret.
TEST_F(Protect, FailuresLogTheStepAndItsReason)
{
    // Sealed as alice, the user SetUp chose; the last two cases try to open it with bob's key and
    // with no key.
    std::string alices;
    ASSERT_TRUE(platform::protectSecret("hunter2", alices));
    const auto protects = []
    {
        std::string text;
        return platform::protectSecret("hunter2", text);
    };
    const auto opens = [&] { return !platform::unprotectSecret(alices).empty(); };
    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        std::function<bool()> act;
        std::string logged;
    };
    // The expected lines are built now from paths alone, while each setUp runs later, just before
    // its own act.
    const Case cases[] = {
        {"a file where the folder goes",
         [&]
         {
             std::ofstream(root + "/blocked").put('x');
             useUser("blocked");
         },
         protects,
         "Data protection: making the folder " + root +
             "/blocked/vorlix failed: Not a directory\n"},
        {"a key of the wrong size",
         [&]
         {
             useUser("carol");
             // Makes the folder and a good key first, so that the next line can cut the file to 5
             // bytes.
             ASSERT_TRUE(protects());
             std::ofstream(keyFile("carol"), std::ios::trunc) << "short";
         },
         protects,
         "Data protection: reading the key " + keyFile("carol") +
             " failed: not a file of 32 bytes owned by this user\n"},
        {"another user's key",
         [&]
         {
             useUser("bob");
             // Without a key of his own bob would fail at opening the key file, not at opening the
             // text.
             ASSERT_TRUE(protects());
         },
         opens,
         "Data protection: opening a protected text failed: it was sealed with another key, or "
         "it is damaged\n"},
        {"a lost key",
         [&]
         {
             useUser("alice");
             // Opening does not allow the key to be missing, so ENOENT is logged here, while a
             // first protectSecret stays quiet about it.
             ASSERT_EQ(unlink(keyFile("alice").c_str()), 0);
         },
         opens,
         "Data protection: opening the key " + keyFile("alice") +
             " failed: No such file or directory\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An ASSERT inside a setUp lambda leaves only that lambda; this wrapper makes it end the
        // whole test.
        ASSERT_NO_FATAL_FAILURE(c.setUp());
        ::testing::internal::CaptureStderr();
        const bool worked = c.act();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(worked);
        // A substring search is enough and needed: in the wrong-size case the key is read twice,
        // so the line appears twice.
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    }
}

} // namespace
