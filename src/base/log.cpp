#include "base/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <exception>

#if __has_include(<unistd.h>)
#include <unistd.h>
#define QV_LOG_WRITE_FD 1
#endif

#include "base/files.hpp"
#include "base/text.hpp"

namespace qv::base {

namespace {

// "2006/01/02 15:04:05 message" in local time.
constexpr std::string_view kPattern = "%Y/%m/%d %H:%M:%S %v";
constexpr size_t kStampSize = 20;

struct Output {
    std::mutex mu;
    LogSink sink;
    std::shared_ptr<spdlog::logger> logger;
    // The same sink without the time stamp.
    std::shared_ptr<spdlog::logger> raw;
};

Output& TheOutput() {
    static Output out;
    return out;
}

// Loggers set their formatter on their sinks: both loggers of a sink share
// this one, which leaves the time stamp out of the raw logger's lines.
constexpr std::string_view kRawLogger = "qv-raw";

bool fromRawLogger(const spdlog::details::log_msg& msg) {
    return std::string_view(msg.logger_name.data(), msg.logger_name.size()) == kRawLogger;
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        (fromRawLogger(msg) ? raw_ : stamped_).format(msg, dest);
    }
    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }

private:
    spdlog::pattern_formatter stamped_{std::string(kPattern), spdlog::pattern_time_type::local, "\n"};
    spdlog::pattern_formatter raw_{"%v", spdlog::pattern_time_type::local, "\n"};
};

std::shared_ptr<spdlog::logger> MakeLogger(const LogSink& sink, std::string_view name = "qv") {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), sink);
    logger->set_formatter(std::make_unique<LineFormatter>());
    logger->set_level(spdlog::level::trace);
    // Every line reaches its file at once, as a crash must not lose the last ones.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger> CurrentLogger(bool raw = false) {
    Output& out = TheOutput();
    std::lock_guard lock(out.mu);
    if (!out.logger) {
        out.sink = StderrLogSink();
        out.logger = MakeLogger(out.sink);
        out.raw = MakeLogger(out.sink, kRawLogger);
    }
    return raw ? out.raw : out.logger;
}

#ifdef QV_LOG_WRITE_FD
// Standard error with one write() per line: the kernel writes each call
// whole, so threads logging at once (the request log's lines) do not queue
// on a lock across the write nor mix their lines, and a line has left the
// process when the call returns.
class StderrLines final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        if (fromRawLogger(msg)) {
            line.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
            line.push_back('\n');
        } else {
            // The time stamp's formatter keeps state.
            std::lock_guard lock(mu_);
            formatter_.format(msg, line);
        }
        // A failure has nowhere left to be told.
        WriteAll(STDERR_FILENO, std::string_view(line.data(), line.size()));
    }
    void flush() override {}
    // The lines have their own format.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::mutex mu_;
    LineFormatter formatter_;
};
#endif

}  // namespace

struct LogCapture::Store final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;

    std::vector<std::string> Copy() {
        std::lock_guard lock(mutex_);
        return lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
    }
    void flush_() override {}
};

namespace {

void write(std::string_view message, bool raw) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    std::string cut;
    if (message.size() > kLogLineMaxBytes) {
        cut = Format("%s… (línea cortada: %d bytes)", CutBytes(message, kLogLineMaxBytes), message.size());
        message = cut;
    }
    CurrentLogger(raw)->log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace

void Log(std::string_view message) {
    write(message, false);
}

void LogRaw(std::string_view line) {
    write(line, true);
}

std::string LogValue(std::string_view value, size_t maxRunes) {
    std::string_view head = CutRunes(value, maxRunes);
    if (head.size() == value.size()) return std::string(value);
    return std::string(head) + "…";
}

LogSink SetLogOutput(LogSink sink) {
    if (!sink) sink = StderrLogSink();
    auto logger = MakeLogger(sink);
    auto raw = MakeLogger(sink, kRawLogger);
    Output& out = TheOutput();
    std::lock_guard lock(out.mu);
    LogSink previous = out.sink ? out.sink : StderrLogSink();
    out.sink = std::move(sink);
    out.logger = std::move(logger);
    out.raw = std::move(raw);
    return previous;
}

LogSink StderrLogSink() {
#ifdef QV_LOG_WRITE_FD
    static const LogSink sink = std::make_shared<StderrLines>();
#else
    static const LogSink sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
#endif
    return sink;
}

LogSink FileLogSink(const std::filesystem::path& path) {
    try {
        return std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
    } catch (const std::exception& e) {
        throw Errorf("open log file %s: %s", path.string(), e.what());
    }
}

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
    previous_ = SetLogOutput(store_);
}

LogCapture::~LogCapture() {
    SetLogOutput(previous_);
}

std::vector<std::string> LogCapture::Lines() const {
    return store_->Copy();
}

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> out = store_->Copy();
    for (std::string& line : out) line.erase(0, std::min(kStampSize, line.size()));
    return out;
}

}  // namespace qv::base
