#pragma once

// The deferred removal of a program folder that the running process lies
// in: a detached script waits for the process to end, then moves the
// executable aside, deletes it and removes the folder, retrying while files
// are held. A fallback for the next logon (RunOnce on Windows, a
// self-removing autostart entry elsewhere) finishes the job should the
// script give up. The texts are built here, for both systems.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::installer {

struct Layout;

struct removal {
    std::string Dir;  // the program folder
    std::string Exe;  // the installed executable
    std::string Old;  // where the executable is moved before it is deleted
    int64_t PID = 0;  // the process whose end the script waits for
    int waitRounds = 30;
    int retryRounds = 30;
    std::string RunOnceKey;  // the RunOnce key, or the autostart folder
    std::string ValueName;   // the product's ID + "Cleanup"
    // Seconds between the rounds of the POSIX script.
    std::string pause = "1";
};

// The removal of `layout`'s folder for process `pid`, with the moved
// executable in `tempDir`: ValueName + "-" + PID + ".old".
removal newRemoval(const Layout& layout, int64_t pid, std::string_view tempDir);

// Starts the deferred removal: leaves the fallback for the next logon (a
// failure of that is logged, not thrown), writes the script into the
// temporary folder and starts it detached and hidden. Answers the script's
// path. Throws base::Error.
std::string start(const removal& r);
#ifndef _WIN32
// The same, with the script waiting for end of file on `waitFd` (a pipe's
// reading end) where it would wait for this process to end.
std::string start(const removal& r, int waitFd);
#endif

// The longest fallback command RunOnce runs.
inline constexpr size_t kMaxRunOnceCommand = 259;

namespace cmd {
// `path` with a leading folder named by one of `vars` (name, value; tried in
// order, empty values skipped) written as "%NAME%".
std::string withEnvVars(std::string_view path, const std::vector<std::pair<std::string, std::string>>& vars);
// The RunOnce fallback command; `temp` and `localAppData` are the values of
// TEMP and LOCALAPPDATA. Throws base::Error when it is longer than RunOnce
// runs.
std::string runOnceCommand(const removal& r, std::string_view temp, std::string_view localAppData);
// The batch script, lines ended by CR LF.
std::string script(const removal& r);
}  // namespace cmd

namespace sh {
// `text` as one word of the POSIX shell.
std::string quote(std::string_view text);
// The script for /bin/sh. It waits for end of file on its standard input
// (the uninstalling process holds the other end of that pipe until it
// ends), for at most waitRounds seconds; `entry` is the fallback's
// autostart entry, deleted once nothing is left to do.
std::string script(const removal& r, std::string_view entry);
// The fallback command: removes the folder, the moved executable and the
// entry itself.
std::string fallbackCommand(const removal& r, std::string_view entry);
}  // namespace sh

namespace desktop_entry {
// The Exec value of a desktop entry running `argv`, quoted and escaped.
std::string exec(const std::vector<std::string>& argv);
// A text value of a desktop entry, escaped.
std::string text(std::string_view value);
// An application entry (Type=Application) with these keys, in order.
std::string application(const std::vector<std::pair<std::string, std::string>>& keys);
}  // namespace desktop_entry

}  // namespace qv::installer
