#pragma once

// The command line of quorvane-server: which mode runs, its messages to the
// person who started it, and the exit code.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/version.hpp"

namespace qv::nativeui {
class Desktop;
}  // namespace qv::nativeui

namespace qv::cmd::server {

inline constexpr std::string_view kVersion = platform::Version;

// What a serving mode says when the build carries no front end.
inline constexpr std::string_view kMissingFrontEnd =
    "Este binario se compiló sin el frontend (web/dist vacío). Compílalo con cmake --build, que construye "
    "web/dist con npm antes de incrustarlo.";

// Where messages for the person go.
struct Console {
    std::ostream& out;
    std::ostream& err;
};

// One run of the program: its file name, its whole command line (without the
// program path), its console, and the desktop its message boxes go to.
struct Invocation {
    std::string exeName;
    std::vector<std::string> args;
    Console console;
    // Whether a person sees the console (a terminal, or output sent to a file
    // or a pipe); without one, messages also go to message boxes and the log
    // to files. Settled once at start.
    bool hasConsole = true;
    // Null for the system's own.
    nativeui::Desktop* desktop = nullptr;

    nativeui::Desktop& UI() const;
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
// The same, and without a console also a message box (the text unchanged)
// that waits for the person to close it.
void notify(const Invocation& inv, std::string_view message, bool isError);

// Runs the command the invocation names; returns the exit code.
int dispatch(const Invocation& inv);

// Whether the on/off flag `name` is on in `args`, bound as every flag is
// (platform/config.hpp): one or two hyphens, alone or with "=true",
// "=false", "=1", "=0"; the last mention wins and other arguments are
// ignored. A malformed value is reported with `usage`.
bool FlagSet(std::span<const std::string> args, std::string_view name, std::string_view usage = "");

int runRun(const Invocation& inv, std::span<const std::string> rest);
int runVersion(const Invocation& inv, std::span<const std::string> rest);
int runHelp(const Invocation& inv, std::span<const std::string> rest);
// The tray (-open opens the browser once it serves).
int runTray(const Invocation& inv, std::span<const std::string> rest);
int runUninstall(const Invocation& inv, std::span<const std::string> rest);

// Runs the tray application in this process; answers its exit code.
int startTrayCommand(const Invocation& inv, bool openOnStart);

// The foreground server: serves until SIGINT or SIGTERM (then stops cleanly,
// code 0) or until serving fails (code 1); start-up failures are logged and
// give 1.
int runServer(const Invocation& inv);

// Console helpers: whether the process has someone reading its output (a
// terminal, or output redirected to a file or pipe), whether a descriptor
// is redirected (a file, a pipe or a socket), and sending standard output
// and error to a file.
bool attachParentConsole();
bool isRedirected(int fd);
void redirectOutput(int fd);

}  // namespace qv::cmd::server
