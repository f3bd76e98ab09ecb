#pragma once

// The process-wide log: lines "YYYY/MM/DD HH:MM:SS message" in the process's
// local time, written to standard error unless told otherwise. Safe to use
// from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.hpp"

namespace spdlog::sinks {
class sink;
}  // namespace spdlog::sinks

namespace qv::base {

// Where lines go. Any spdlog sink serves (a size-rotating file, a test's
// capture); the log sets its line format on it.
using LogSink = std::shared_ptr<spdlog::sinks::sink>;

// Writes one line; a message that ends in a newline does not get a second
// one. A message over kLogLineMaxBytes is cut.
void Log(std::string_view message);

// Writes one line as it is, without the time stamp (lines that carry their
// own, such as the JSON request log); cut as Log cuts.
void LogRaw(std::string_view line);

template <class... Args>
void Logf(std::string_view format, const Args&... args) {
    Log(Format(format, args...));
}

// The most of a value from outside the program (a typed user name, a
// header) that a line carries: enough to recognise it, too little for
// anyone to fill the log with it.
inline constexpr size_t kLogValueRunes = 64;

// `value` at most `maxRunes` code points long, followed by "…" when cut.
std::string LogValue(std::string_view value, size_t maxRunes = kLogValueRunes);

// The longest line written: longer ones are cut and say how long they were,
// so that no single line, whatever it carries, can fill the log.
inline constexpr size_t kLogLineMaxBytes = 16384;

// Sends the lines to `sink` from now on and returns the previous sink.
LogSink SetLogOutput(LogSink sink);

// Standard error, the default.
LogSink StderrLogSink();

// A file, appended to and created when missing. Throws Error.
LogSink FileLogSink(const std::filesystem::path& path);

// Collects the lines written while it lives, for tests; restores the
// previous output when destroyed.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The whole lines, time stamp included, without their newline.
    std::vector<std::string> Lines() const;
    // The lines without the time stamp.
    std::vector<std::string> Messages() const;

    struct Store;

private:
    std::shared_ptr<Store> store_;
    LogSink previous_;
};

}  // namespace qv::base
