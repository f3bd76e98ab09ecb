#include "platform/device_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "auth/devices.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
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

    // A file that holds no key is replaced by a new one.
    base::WriteFileAtomic(path, "no es una clave\n", {.ownerOnly = true});
    const std::string replaced = LoadDeviceKey(path);
    EXPECT_EQ(replaced.size(), auth::kDeviceKeyBytes);
    EXPECT_NE(replaced, key);
    EXPECT_EQ(LoadDeviceKey(path), replaced);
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
