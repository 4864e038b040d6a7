/*
 * Seals secrets with libsodium's secretbox under a key file in the user's configuration folder,
 * and turns the sealed bytes into prefixed text and back. Sealing may create the key on first use;
 * opening may not, since a new key could not open an old text. Both reach the key through userKey,
 * which reads the file afresh on each call. The check of the text form is shared by
 * isProtectedText and unprotectSecret and needs no key.
 */
#include "platform/dpapi.h"

#include "platform/failure_log.h"

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform
{
namespace
{

const char PREFIX[] = "vxprot1:";
// sizeof counts the terminating zero, so one is taken off: 9 - 1 = 8.
constexpr size_t PREFIX_LENGTH = sizeof PREFIX - 1;
constexpr size_t KEY_BYTES = crypto_secretbox_KEYBYTES;
constexpr int BASE64 = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

void logProtectFailure(const std::string& call, const std::string& reason)
{
    logFailure("Data protection", call, reason);
}

// Relative values are passed over, as they would make the key's place depend on the working
// directory. The order is XDG_CONFIG_HOME, HOME, then the password database; an empty result means
// failure, which userKey tests for.
std::string configFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/vorlix";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
    {
        const passwd* pw = getpwuid(getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
    {
        logProtectFailure("finding the configuration folder",
                          "neither XDG_CONFIG_HOME nor HOME is an absolute path");
        return std::string();
    }
    return std::string(home) + "/.config/vorlix";
}

// A missing key is no failure when it may be made.
bool readKey(const std::string& path, unsigned char* key, bool mayBeMissing)
{
    // O_NOFOLLOW makes the open fail when the key's own name is a symbolic link. That error is not
    // ENOENT, so it is logged even when the key may be missing.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        if (errno != ENOENT || !mayBeMissing)
            logProtectFailure("opening the key " + path, errnoReason());
        return false;
    }
    struct stat st
    {
    };
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(KEY_BYTES) &&
              st.st_uid == geteuid();
    if (!ok)
        logProtectFailure("reading the key " + path, "not a file of " + std::to_string(KEY_BYTES) +
                                                         " bytes owned by this user");
    ok = ok && read(fd, key, KEY_BYTES) == ssize_t(KEY_BYTES);
    close(fd);
    return ok;
}

bool makeFolder(const std::string& path)
{
    // ~/.config may not exist yet.
    const size_t slash = path.rfind('/');
    // The result is ignored because a parent that cannot be made shows up as an error of the next
    // mkdir. Only one missing level above the folder is made.
    if (slash != std::string::npos && slash > 0)
        mkdir(path.substr(0, slash).c_str(), 0700);
    // EEXIST is also reported for a plain file of that name, hence the stat that follows.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
    {
        struct stat st
        {
        };
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        logProtectFailure("making the folder " + path, "something else has its name");
        return false;
    }
    logProtectFailure("making the folder " + path, errnoReason());
    return false;
}

// The user's key, made on first need when create is set.
bool userKey(unsigned char* key, bool create)
{
    // libsodium returns 1 when it is already initialised, so repeated calls are fine and only a
    // negative value is a failure.
    if (sodium_init() < 0)
    {
        logProtectFailure("sodium_init", "libsodium could not start");
        return false;
    }
    const std::string folder = configFolder();
    if (folder.empty())
        return false;
    const std::string path = folder + "/protect.key";
    if (readKey(path, key, create))
        return true;
    // A key file that exists but was refused also gets here when create is set. It is not
    // overwritten: link fails with EEXIST below, and the last readKey refuses the file again.
    if (!create || !makeFolder(folder))
        return false;
    // Written whole under a temporary name (0600, O_EXCL), then linked into
    // place: a second process either wins the link or reads a complete key.
    std::string temp = path + ".XXXXXX";
    // mkstemp writes the chosen name into temp, which the later link and unlink use. The file sits
    // beside the key because a hard link cannot cross file systems.
    const int fd = mkstemp(temp.data());
    if (fd < 0)
    {
        logProtectFailure("making a key in " + folder, errnoReason());
        return false;
    }
    unsigned char fresh[KEY_BYTES];
    randombytes_buf(fresh, sizeof fresh);
    // fsync comes before the link, so the final name does not appear until the key's bytes have
    // been flushed.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, fresh, sizeof fresh) == ssize_t(sizeof fresh) &&
              fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok)
        logProtectFailure("writing the key " + temp, errnoReason());
    // Another process that linked its key first wins: its key is read.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        logProtectFailure("linking the key " + path, errnoReason());
    // After a successful link the key lives on under its final name; otherwise this removes the
    // leftover.
    unlink(temp.c_str());
    sodium_memzero(fresh, sizeof fresh);
    // Reading back, instead of returning fresh, gives every racing process the key that won the
    // link.
    return readKey(path, key, false);
}

bool decode(const std::string& text, std::vector<unsigned char>& bytes)
{
    if (text.compare(0, PREFIX_LENGTH, PREFIX) != 0)
        return false;
    const char* body = text.c_str() + PREFIX_LENGTH;
    // The smallest valid payload is 24 + 16 = 40 bytes, which is 54 characters without padding.
    // The length macro counts a terminating zero as well, hence the - 1 below.
    const size_t length = text.size() - PREFIX_LENGTH;
    // Too short to hold a nonce and a tag; an empty body would also hand
    // the decoder a null buffer.
    if (length <
        sodium_base64_ENCODED_LEN(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES, BASE64) -
            1)
        return false;
    bytes.resize(length);
    size_t n = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can stop at a foreign character and still succeed, so end
    // must be compared with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), body, length, nullptr, &n, &end, BASE64) !=
            0 ||
        end != body + length)
        return false;
    bytes.resize(n);
    // unprotectSecret subtracts these two sizes from the byte count, and a smaller n would wrap
    // around there.
    return n >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
}

} // namespace

bool protectSecret(const std::string& secret, std::string& text)
{
    unsigned char key[KEY_BYTES];
    if (!userKey(key, true))
        return false;
    // Layout: nonce, then tag, then as many bytes as the secret. "hunter2" takes 24 + 16 + 7 = 47
    // bytes, 63 characters, and 71 with the prefix.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      secret.size());
    unsigned char* nonce = sealed.data();
    // secretbox must not see the same nonce twice under one key, so each call draws a new random
    // one.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                          nonce, key);
    sodium_memzero(key, sizeof key);
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), BASE64), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), sealed.data(), sealed.size(), BASE64);
    // Drops the terminating zero that the encoder wrote; left in, it would make decode reject the
    // text.
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    // The output is assigned only here, so a failed call leaves the caller's text as it was.
    text = PREFIX + encoded;
    return true;
}

bool isProtectedText(const std::string& text)
{
    std::vector<unsigned char> bytes;
    return decode(text, bytes);
}

std::string unprotectSecret(const std::string& text)
{
    std::vector<unsigned char> bytes;
    if (!decode(text, bytes))
        return std::string();
    unsigned char key[KEY_BYTES];
    if (!userKey(key, false))
        return std::string();
    const size_t length = bytes.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string secret(length, '\0');
    // The tag is verified as part of opening, so a wrong key or a changed byte gives a non-zero
    // result and not a garbled secret.
    const int result = crypto_secretbox_open_easy(
        reinterpret_cast<unsigned char*>(secret.data()), bytes.data() + crypto_secretbox_NONCEBYTES,
        bytes.size() - crypto_secretbox_NONCEBYTES, bytes.data(), key);
    sodium_memzero(key, sizeof key);
    if (result != 0)
    {
        logProtectFailure("opening a protected text",
                          "it was sealed with another key, or it is damaged");
        return std::string();
    }
    return secret;
}

} // namespace platform
