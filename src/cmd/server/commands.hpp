#pragma once

// The command line of quorvane-server: which mode runs, its messages to the
// person who started it, and the exit code.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::cmd::server {

inline constexpr std::string_view kVersion = "v0.20.0";

// Where messages for the person go.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// One run of the program: its file name, its whole command line (without the
// program path) and its console.
struct Invocation {
    std::string exeName;
    std::vector<std::string> args;
    Console console;
};

struct Command {
    std::string_view name;
    std::string_view summary;
    // Takes the arguments after the command word; returns the exit code. Flags
    // are read from the whole command line of the invocation.
    int (*run)(const Invocation& inv, std::span<const std::string> rest);
};

// The commands, in the order they are matched and listed.
std::span<const Command> Commands();

// The help text, naming the program by `exeName`.
std::string usage(std::string_view exeName);

// Prints `message` with its trailing newlines replaced by one: on the error
// stream for an error, else on the output stream.
void notify(const Console& console, std::string_view message, bool isError);

// Runs the command the invocation names; returns the exit code.
int dispatch(const Invocation& inv);

// Whether the on/off flag `name` is on in `args`: written with one or two
// hyphens, alone or with "=true", "=1", "=false", "=0" (any letter case);
// the last mention wins and other arguments are ignored.
bool FlagSet(std::span<const std::string> args, std::string_view name);

int runRun(const Invocation& inv, std::span<const std::string> rest);
int runVersion(const Invocation& inv, std::span<const std::string> rest);
int runHelp(const Invocation& inv, std::span<const std::string> rest);

}  // namespace qv::cmd::server
