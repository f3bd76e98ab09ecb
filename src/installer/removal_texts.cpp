/*
 * Builds the texts that finish an uninstall once the program has exited, and the desktop entries
 * used beside them. newRemoval gathers paths and names into one removal value, which the builders
 * turn into a batch file, a shell script or a fallback command for the next login. Both scripts
 * wait for the uninstalling process, move the executable out of its folder, delete, retry, and
 * drop the fallback once nothing is left. Nothing here writes files; callers store and run the
 * strings.
 */
#include <algorithm>
#include <string>

#include "base/format.hpp"
#include "base/text.hpp"
#include "installer/installer.hpp"
#include "installer/paths.hpp"
#include "installer/removal.hpp"

namespace qv::installer {

// Old carries the process id, so for pid 42 it ends in -42.old, and it lies in tempDir because the
// executable has to leave Dir before Dir can go.
removal newRemoval(const Layout& layout, int64_t pid, std::string_view tempDir) {
    std::string old = base::Format("%s-%d.old", layout.CleanupName(), pid);
    return removal{
        .Dir = layout.Dir,
        .Exe = layout.Exe,
        .Old = (std::filesystem::path(tempDir) / old).string(),
        .PID = pid,
        .RunOnceKey = layout.RunOnceKey,
        .ValueName = layout.CleanupName(),
    };
}

namespace cmd {

namespace {

// A batch file reads %% as one percent sign, so a folder named 50% has to be written as 50%%.
std::string doublePercent(std::string_view s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

}  // namespace

// Puts %NAME% in place of the first listed folder that contains the path, so the order of vars
// decides. With LOCALAPPDATA=C:\L, the path C:\L\Programs\Q becomes %LOCALAPPDATA%\Programs\Q; a
// path in none of them comes back cleaned.
std::string withEnvVars(std::string_view path, const std::vector<std::pair<std::string, std::string>>& vars) {
    std::string cleaned = windows::Clean(path);
    for (const auto& [name, value] : vars) {
        if (value.empty()) continue;
        auto rel = windows::RelativeInside(cleaned, value);
        if (!rel) continue;
        // The rest in its own letter case: the tail of the cleaned path.
        std::string rest = cleaned.substr(cleaned.size() - std::min(cleaned.size(), rel->size()));
        return "%" + name + "%" + (rest.empty() ? "" : "\\" + rest);
    }
    return cleaned;
}

std::string runOnceCommand(const removal& r, std::string_view temp, std::string_view localAppData) {
    std::vector<std::pair<std::string, std::string>> vars = {{"TEMP", std::string(temp)},
                                                             {"LOCALAPPDATA", std::string(localAppData)}};
    std::string command = base::Format("cmd /c rmdir /s /q \"%s\" 2>nul & del /f /q \"%s\" 2>nul",
                                       withEnvVars(r.Dir, vars), withEnvVars(r.Old, vars));
    // A command that is too long is refused whole, since a cut one could name another folder.
    if (command.size() > kMaxRunOnceCommand) {
        throw base::Errorf("el comando de RunOnce mide %d caracteres y el máximo es %d", command.size(),
                           kMaxRunOnceCommand);
    }
    return command;
}

// The wait ends after waitRounds even if the process still runs. Each failed pass adds one to N,
// so retryRounds = 3 gives three tries and two pauses. The registry value goes last, when DIR and
// OLD are both gone; otherwise it stays for the next login.
std::string script(const removal& r) {
    const std::string pid = std::to_string(r.PID);
    const std::vector<std::string> lines = {
        "@echo off",
        "chcp 65001 >nul",
        "set \"DIR=" + doublePercent(r.Dir) + "\"",
        "set \"EXE=" + doublePercent(r.Exe) + "\"",
        "set \"OLD=" + doublePercent(r.Old) + "\"",
        "set /a N=0",
        ":wait",
        "tasklist /fi \"PID eq " + pid + "\" /nh 2>nul | find \"" + pid + "\" >nul",
        "if errorlevel 1 goto remove",
        "set /a N+=1",
        "if %N% geq " + std::to_string(r.waitRounds) + " goto remove",
        "ping -n 2 127.0.0.1 >nul",
        "goto wait",
        ":remove",
        "set /a N=0",
        ":retry",
        "if exist \"%EXE%\" move /y \"%EXE%\" \"%OLD%\" >nul 2>&1",
        "if exist \"%OLD%\" del /f /q \"%OLD%\" >nul 2>&1",
        "rmdir /s /q \"%DIR%\" 2>nul",
        "if not exist \"%DIR%\" goto removed",
        "set /a N+=1",
        "if %N% geq " + std::to_string(r.retryRounds) + " goto end",
        "ping -n 2 127.0.0.1 >nul",
        "goto retry",
        ":removed",
        "if exist \"%OLD%\" goto end",
        "reg delete \"HKCU\\" + r.RunOnceKey + "\" /v \"" + r.ValueName + "\" /f >nul 2>&1",
        ":end",
        "(goto) 2>nul & del \"%~f0\"",
    };
    std::string out;
    for (const auto& line : lines) out += line + "\r\n";
    return out;
}

}  // namespace cmd

namespace sh {

// Single quotes stop the shell from expanding the text. A quote inside has to close, escape and
// reopen them, so it's becomes 'it'\''s'.
std::string quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// timeout bounds the wait at waitRounds seconds. ENTRY is deleted when DIR and OLD are both gone,
// so a partial removal is left for the next login.
std::string script(const removal& r, std::string_view entry) {
    return base::Format(
        "#!/bin/sh\n"
        "DIR=%s\n"
        "EXE=%s\n"
        "OLD=%s\n"
        "ENTRY=%s\n"
        "# The uninstalling process holds the other end of standard input until it ends.\n"
        "timeout %d cat >/dev/null 2>&1\n"
        "N=0\n"
        "while :; do\n"
        "  if [ -e \"$EXE\" ]; then mv -f \"$EXE\" \"$OLD\" >/dev/null 2>&1; fi\n"
        "  if [ -e \"$OLD\" ]; then rm -f \"$OLD\" >/dev/null 2>&1; fi\n"
        "  rm -rf \"$DIR\" 2>/dev/null\n"
        "  if [ ! -e \"$DIR\" ]; then\n"
        "    if [ ! -e \"$OLD\" ]; then rm -f \"$ENTRY\"; fi\n"
        "    break\n"
        "  fi\n"
        "  N=$((N+1))\n"
        "  if [ \"$N\" -ge %d ]; then break; fi\n"
        "  sleep %s\n"
        "done\n"
        "rm -f \"$0\"\n",
        quote(r.Dir), quote(r.Exe), quote(r.Old), quote(entry), r.waitRounds, r.retryRounds, quote(r.pause));
}

// Semicolons run the later deletes even when an earlier one fails, and -- keeps a path from being
// read as an option.
std::string fallbackCommand(const removal& r, std::string_view entry) {
    return base::Format("rm -rf -- %s; rm -f -- %s; rm -f -- %s", quote(r.Dir), quote(r.Old), quote(entry));
}

}  // namespace sh

namespace desktop_entry {

// Escapes for two readers in turn: the Exec rules first, then text() for string values in the
// file. The argument a$b becomes "a\$b" and is stored as "a\\$b"; an empty argument becomes a pair
// of quotes.
std::string exec(const std::vector<std::string>& argv) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string out;
    for (const auto& arg : argv) {
        if (!out.empty()) out += ' ';
        const bool plain = !arg.empty() && arg.find_first_of(reserved) == std::string::npos;
        if (!plain) out += '"';
        for (char c : arg) {
            if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
            out += c;
            if (c == '%') out += '%';  // field codes
        }
        if (!plain) out += '"';
    }
    return text(out);
}

// Keeps a value on one line, since a raw line feed would start a new key.
std::string text(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Values are written as given, so free text must come through text() or exec() first.
std::string application(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string out = "[Desktop Entry]\nType=Application\n";
    for (const auto& [key, value] : keys) out += key + "=" + value + "\n";
    return out;
}

}  // namespace desktop_entry

}  // namespace qv::installer
