#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/server/commands.hpp"

int main(int argc, char** argv) {
    using namespace qv::cmd::server;
    const char* noConsole = std::getenv("QUORVANE_SERVER_NO_CONSOLE");
    Invocation inv{
        .exeName = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "quorvane-server",
        .args = std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
        .console = {std::cout, std::cerr},
        .hasConsole = noConsole == nullptr || *noConsole == '\0',
    };
    return dispatch(inv);
}
