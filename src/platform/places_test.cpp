/*
 * Checks the order in which LAN addresses are listed and how the environment picks the data
 * directory. The second test changes process-wide variables step by step, and each expectation
 * rests on the settings left by the steps before it, so their order matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "installer/test_util.hpp"
#include "platform/data_dir.hpp"
#include "platform/lan_addresses.hpp"

namespace qv::platform {
namespace {

TEST(LanAddresses, PrivateRangesComeFirstThenTextOrder) {
    std::vector<std::string> ips{"10.0.0.5",   "192.168.1.10", "169.254.3.4", "192.168.1.2", "8.8.8.8",
                                 "172.16.4.4", "172.32.0.1",   "fe80::1",     "10.0.0.10"};
    sortLANAddresses(ips);
    EXPECT_EQ(ips,
              (std::vector<std::string>{"192.168.1.10", "192.168.1.2", "10.0.0.10", "10.0.0.5", "172.16.4.4",
                                        "172.32.0.1", "8.8.8.8", "169.254.3.4", "fe80::1"}));
    for (const auto& ip : LocalIPs()) EXPECT_FALSE(ip.starts_with("127.")) << ip;
}

TEST(DataDir, EnvironmentDecidesTheFolder) {
    installer::testing::TempHome home("data-dir");
    namespace fs = std::filesystem;
    EXPECT_EQ(resolveDataDir(), (home.Path() / "config" / "quorvane").string());
    ::setenv("APPDATA", "/win/AppData/Roaming", 1);
    EXPECT_EQ(resolveDataDir(), "/win/AppData/Roaming/Quorvane");
    ::setenv("QUORVANE_DATA_DIR", "", 1);  // empty counts as not set
    EXPECT_EQ(resolveDataDir(), "/win/AppData/Roaming/Quorvane");
    ::setenv("QUORVANE_DATA_DIR", "datos/tienda", 1);
    // A relative value is taken from the working directory, and it wins over APPDATA, which is
    // still set.
    EXPECT_EQ(resolveDataDir(), (fs::current_path() / "datos" / "tienda").string());
    ::unsetenv("QUORVANE_DATA_DIR");
    ::unsetenv("APPDATA");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(resolveDataDir(), (home.Path() / ".quorvane").string());
}

}  // namespace
}  // namespace qv::platform
