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
    const std::string key = LoadDeviceKey(path);
    EXPECT_EQ(key.size(), auth::kDeviceKeyBytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LoadDeviceKey(path), key);
    EXPECT_EQ(base::ReadFile(path).find(key), std::string::npos) << "kept encoded, never raw";

    base::LogCapture log;
    EXPECT_EQ(LoadDeviceKey(path), key);
    EXPECT_TRUE(log.Messages().empty()) << "a key made or read says nothing";
}

TEST_F(PlatformTest, AKeyFileThatHoldsNoKeyIsReplacedAndTheLogSaysSo) {
    const std::string path = DeviceKeyFile();
    const std::string key = LoadDeviceKey(path);
    const std::pair<std::string, std::string> cases[] = {
        {"", "estaba vacía"},
        {"\n", "estaba vacía"},
        {"no es una clave!\n", "no era una clave"},
        {"AAAA\n", "tenía 3 bytes en vez de 32"},
        {std::string(44, 'A') + "\n", "tenía 33 bytes en vez de 32"},
    };
    std::string last = key;
    for (const auto& [text, fault] : cases) {
        base::WriteFileAtomic(path, text, {.ownerOnly = true});
        base::LogCapture log;
        const std::string replaced = LoadDeviceKey(path);
        EXPECT_EQ(replaced.size(), auth::kDeviceKeyBytes);
        EXPECT_NE(replaced, last);
        EXPECT_EQ(LoadDeviceKey(path), replaced);
        ASSERT_EQ(log.Messages().size(), 1u) << base::Quote(text);
        EXPECT_EQ(log.Messages()[0], "platform: la clave de dispositivos " + path + " " + fault +
                                         "; se hizo una nueva y los navegadores reconocidos deberán iniciar "
                                         "sesión otra vez para volver a serlo");
        last = replaced;
    }
}

TEST_F(PlatformTest, AKeyThatCannotBeKeptLastsTheRunAndIsLogged) {
    base::WriteFileAtomic((dir_ / "archivo").string(), "x");
    const std::string path = (dir_ / "archivo" / "device.key").string();
    base::LogCapture log;
    const std::string a = LoadDeviceKey(path);
    EXPECT_EQ(a.size(), auth::kDeviceKeyBytes);
    EXPECT_NE(LoadDeviceKey(path), a);
    ASSERT_EQ(log.Messages().size(), 2u);
    EXPECT_EQ(log.Messages()[0].rfind("platform: la clave de dispositivos " + path + " no se pudo leer", 0),
              0u)
        << log.Messages()[0];
}

}  // namespace
}  // namespace qv::platform
