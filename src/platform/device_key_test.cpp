/*
 * Checks on real files that LoadDeviceKey makes a key, reads it back, replaces a file that holds
 * none, and falls back to a key in memory when nothing can be stored. Each test captures the log
 * as well, since whether a replacement is announced depends on the reason and on the expected
 * flag.
 */
#include "platform/device_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "auth/devices.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

TEST_F(PlatformTest, TheDeviceKeyIsMadeOnceOwnerOnlyAndKeptAcrossRestarts) {
    const std::string path = DeviceKeyFile();
    EXPECT_EQ(fs::path(path), dir_ / "server" / "device.key");
    const std::string key = LoadDeviceKey(path, true);
    EXPECT_EQ(key.size(), auth::kDeviceKeyBytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadDeviceKey(path, true), key);
    EXPECT_EQ(base::ReadFile(path).find(key), std::string::npos) << "kept encoded, never raw";

    // Capturing starts here because the first load above found no file while one was expected, and
    // that is logged.
    base::LogCapture log;
    EXPECT_EQ(LoadDeviceKey(path, true), key);
    EXPECT_TRUE(log.Messages().empty()) << "a key read says nothing";
    fs::remove(path);
    EXPECT_NE(LoadDeviceKey(path, false), key);
    EXPECT_TRUE(log.Messages().empty()) << "a new shop's first key says nothing";
}

TEST_F(PlatformTest, AKeyFileThatHoldsNoKeyIsReplacedAndTheLogSaysSo) {
    const std::string path = DeviceKeyFile();
    const std::string key = LoadDeviceKey(path, true);
    // A valid key elsewhere, which a link would lead to.
    const std::string elsewhere = (dir_ / "otra.key").string();
    const std::string keyFile = base::ReadFile(path);
    base::WriteFileAtomic(elsewhere, keyFile, {.ownerOnly = true});
    struct Case {
        std::string text;  // the file's bytes; empty with `link` or `gone`
        std::string fault;
        bool link = false;
        bool gone = false;
    };
    // Unpadded Base64 carries 6 bits a character: "AAAA" gives 3 bytes, and 44 characters give 44
    // * 6 / 8 = 33, one too many. A key of 32 bytes takes 43 characters.
    const Case cases[] = {
        {"", "estaba vacía"},
        {"\n", "estaba vacía"},
        {"no es una clave!\n", "no era una clave"},
        {"AAAA\n", "tenía 3 bytes en vez de 32"},
        {std::string(44, 'A') + "\n", "tenía 33 bytes en vez de 32"},
        {"", "era un enlace simbólico", true},
        {"", "no estaba", false, true},
    };
    std::string last = key;
    for (const auto& [text, fault, link, gone] : cases) {
        fs::remove(path);
        if (link) {
            fs::create_symlink(elsewhere, path);
        } else if (!gone) {
            base::WriteFileAtomic(path, text, {.ownerOnly = true});
        }
        base::LogCapture log;
        const std::string replaced = LoadDeviceKey(path, true);
        EXPECT_EQ(replaced.size(), auth::kDeviceKeyBytes);
        EXPECT_NE(replaced, last);
        // A second load must return the key just stored and add no message, so the single message
        // expected below covers both calls.
        EXPECT_EQ(LoadDeviceKey(path, true), replaced);
        ASSERT_EQ(log.Messages().size(), 1u) << fault;
        EXPECT_FALSE(fs::is_symlink(path)) << "the link itself is replaced, never what it leads to";
        EXPECT_EQ(log.Messages()[0], "platform: la clave de dispositivos " + path + " " + fault +
                                         "; se hizo una nueva y los navegadores reconocidos deberán iniciar "
                                         "sesión otra vez para volver a serlo");
        last = replaced;
    }
    // The file behind the link keeps its bytes: the replacement was not written through it.
    EXPECT_EQ(base::ReadFile(elsewhere), keyFile);
}

TEST_F(PlatformTest, AKeyThatCannotBeKeptLastsTheRunAndIsLogged) {
    // A plain file stands where the key's folder would have to be, so the key can be neither read
    // nor saved.
    base::WriteFileAtomic((dir_ / "archivo").string(), "x");
    const std::string path = (dir_ / "archivo" / "device.key").string();
    base::LogCapture log;
    const std::string a = LoadDeviceKey(path, true);
    EXPECT_EQ(a.size(), auth::kDeviceKeyBytes);
    // Nothing was stored, so each call makes a fresh key and logs its own failure.
    EXPECT_NE(LoadDeviceKey(path, true), a);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[0].rfind("platform: la clave de dispositivos " + path + " no se pudo leer", 0),
              0u)
        << log.Messages()[0];
}

}  // namespace
}  // namespace qv::platform
