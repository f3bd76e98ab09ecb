#include "base/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <exception>

namespace qv::base {

namespace {

// "2006/01/02 15:04:05 message" in local time.
constexpr std::string_view kPattern = "%Y/%m/%d %H:%M:%S %v";
constexpr size_t kStampSize = 20;

struct Output {
    std::mutex mu;
    LogSink sink;
    std::shared_ptr<spdlog::logger> logger;
};

Output& TheOutput() {
    static Output out;
    return out;
}

std::shared_ptr<spdlog::logger> MakeLogger(const LogSink& sink) {
    auto logger = std::make_shared<spdlog::logger>("qv", sink);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        std::string(kPattern), spdlog::pattern_time_type::local, std::string("\n")));
    logger->set_level(spdlog::level::trace);
    // Every line reaches its file at once, as a crash must not lose the last ones.
    logger->flush_on(spdlog::level::trace);
    return logger;
}

std::shared_ptr<spdlog::logger> CurrentLogger() {
    Output& out = TheOutput();
    std::lock_guard lock(out.mu);
    if (!out.logger) {
        out.sink = StderrLogSink();
        out.logger = MakeLogger(out.sink);
    }
    return out.logger;
}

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

void Log(std::string_view message) {
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    CurrentLogger()->log(spdlog::level::info, spdlog::string_view_t(message.data(), message.size()));
}

LogSink SetLogOutput(LogSink sink) {
    if (!sink) sink = StderrLogSink();
    auto logger = MakeLogger(sink);
    Output& out = TheOutput();
    std::lock_guard lock(out.mu);
    LogSink previous = out.sink ? out.sink : StderrLogSink();
    out.sink = std::move(sink);
    out.logger = std::move(logger);
    return previous;
}

LogSink StderrLogSink() {
    static const LogSink sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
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
