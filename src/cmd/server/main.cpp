/*
 * Prepares the process, then hands the command line to `dispatch` and returns its result as the
 * exit code. The arguments, developer mode and data folder are settled in that order before a
 * command runs, since commands read them as process-wide state.
 */
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "cmd/server/commands.hpp"
#include "platform/config.hpp"
#include "platform/data_dir.hpp"
#include "platform/dev_mode.hpp"
#include "platform/extensions.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"
#include "platform/process_limits.hpp"

int main(int argc, char** argv) {
    qv::platform::StartWithSmallThreadCaches(argv);
    qv::base::SetUpAllocator();
    using namespace qv::cmd::server;
    qv::platform::CreateFilesPrivate();
    qv::platform::RaiseOpenFilesLimit();
    // Settled before any thread starts, and only read afterwards.
    const char* noConsole = std::getenv("QUORVANE_SERVER_NO_CONSOLE");
    const bool hasConsole = (noConsole == nullptr || *noConsole == '\0') && attachParentConsole();
    // Skips the program name: with argc 2 the list holds one argument, with argc 0 it is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Must come before `args` is moved into `inv` below, which leaves its content unspecified.
    qv::platform::SetProgramArgs(args);
    // Developer mode picks its own data directory, so it is decided first.
    qv::platform::InitDevMode();
    qv::platform::SetDataDir(qv::platform::resolveDataDir());

    Invocation inv{
        .exeName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "quorvane-server",
        .args = std::move(args),
        .console = {std::cout, std::cerr},
        .hasConsole = hasConsole,
    };
    int code = dispatch(inv);
    qv::platform::CleanupDevData();
    return code;
}
