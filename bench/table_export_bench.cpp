// The largest table exports an extension can get: 50,000 rows of 30 text
// columns, with cells as long as the file's size limit allows, as CSV and as
// XLSX, made through the "exports.table" action from the JSON body on. Prints
// for each the time, the peak resident size of a process that makes it (and
// what the export added to it) beside the file's size.
// Run the release build: build/release/bench/qv_table_export_bench

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "base/context.hpp"
#include "base/crypto.hpp"
#include "base/json.hpp"
#include "domain/action_payloads_sales.hpp"
#include "domain/users.hpp"
#include "extension/host_calls.hpp"
#include "service/export_files.hpp"
#include "service/exports.hpp"
#include "service/extensions/actions.hpp"
#include "service/services.hpp"
#include "store/extension_repos.hpp"
#include "store/repos.hpp"
#include "store/sqlite/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 50'000;
constexpr int kColumns = 30;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The body of a table of random cells of `chars` characters each.
std::string body(std::string_view format, size_t chars) {
    std::mt19937_64 random(42);
    std::string out = R"({"format":")" + std::string(format) + R"(","fileName":"grande","columns":[)";
    for (int c = 0; c < kColumns; ++c) {
        out += (c ? "," : "") + std::string(R"({"label":"Columna )") + std::to_string(c + 1) +
               R"(","kind":"text"})";
    }
    out += R"(],"rows":[)";
    for (int r = 0; r < kRows; ++r) {
        out += r ? ",[" : "[";
        for (int c = 0; c < kColumns; ++c) {
            out += c ? ",\"" : "\"";
            for (size_t i = 0; i < chars; ++i) out += kAlphabet[random() % kAlphabet.size()];
            out += '"';
        }
        out += ']';
    }
    out += "]}";
    return out;
}

struct shop {
    fs::path dir;
    std::unique_ptr<qv::store::sqlite::Store> store;
    std::unique_ptr<qv::service::Services> services;
    qv::domain::User admin;

    shop() {
        dir = fs::temp_directory_path() / ("qv-table-export-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        store = qv::store::sqlite::OpenFile((dir / "main.db").string(), "");
        services = qv::service::New(*store);
        const qv::Context ctx;
        store->Roles()->EnsureDefaults(ctx);
        admin.Id = store->Users()->Create(ctx, {"ana", "Ana", "x", "admin", "super-admin"});
        admin.UserName = "ana";
        admin.Kind = "admin";
        admin.IsAdmin = true;
        qv::store::ExtensionRecord ext;
        ext.Id = "bench";
        ext.Name = "bench";
        ext.Version = "1.0.0";
        ext.Sdk = 1;
        ext.Manifest = R"({"sdk":1,"id":"bench","name":"bench","version":"1.0.0"})";
        ext.PackageSha256 = qv::base::SHA256Hex(ext.Manifest);
        ext.Enabled = true;
        ext.Permissions = {{"action", "exports.table", true, false}};
        store->Extensions()->Create(ctx, ext);
    }
    ~shop() {
        services.reset();
        store->Close();
        fs::remove_all(dir);
    }
};

// The file's size for cells of `chars` characters, made without the action.
size_t fileSize(shop& s, std::string_view format, size_t chars) {
    const auto request = qv::base::json::Decode<qv::domain::ActionExportTable>(body(format, chars));
    return s.services->Exports->Table(request).Content.size();
}

// The longest cells whose file stays within the limit.
size_t longestCells(std::string_view format) {
    shop s;
    size_t lo = 1;
    size_t hi = 64;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (fileSize(s, format, mid) <= static_cast<size_t>(qv::service::MaxExportBytes)) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    return lo;
}

struct measured {
    double seconds = -1;
    double peakMiB = -1;
    double addedMiB = -1;
    double fileMiB = -1;
};

// Makes the export through the action in a process of its own.
measured run(std::string_view format, size_t chars) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        measured out;
        try {
            shop s;
            std::unique_ptr<qv::extension::Host> host =
                s.services->Actions->HostForSession("bench", &s.admin, "s");
            std::string request = body(format, chars);
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            const auto start = std::chrono::steady_clock::now();
            const std::string answer = host->Call(qv::Context(), "exports.table", request);
            const auto end = std::chrono::steady_clock::now();
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            const qv::base::json::Value v = qv::base::json::Parse(answer);
            if (v.Find("size") == nullptr) throw std::runtime_error(answer);
            out.seconds = std::chrono::duration<double>(end - start).count();
            out.peakMiB = static_cast<double>(after.ru_maxrss) / 1024;
            out.addedMiB = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024;
            out.fileMiB = static_cast<double>(*v.Find("size")->AsNumber().Int64()) / (1 << 20);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        (void)!write(fds[1], &out, sizeof out);
        _exit(0);
    }
    close(fds[1]);
    measured got;
    (void)!read(fds[0], &got, sizeof got);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return got;
}

}  // namespace

// longestCells in a process of its own, so its tables leave no mark on the
// measured process's peak.
size_t longestCellsApart(std::string_view format) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        size_t chars = 0;
        try {
            chars = longestCells(format);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        (void)!write(fds[1], &chars, sizeof chars);
        _exit(0);
    }
    close(fds[1]);
    size_t got = 0;
    (void)!read(fds[0], &got, sizeof got);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return got;
}

int main() {
    for (const char* format : {"csv", "xlsx"}) {
        const size_t chars = longestCellsApart(format);
        const measured m = run(format, chars);
        std::printf(
            "%s: %d rows x %d text columns of %zu characters: file %.1f MiB, %.2f s, peak resident %.1f MiB "
            "(%.1f MiB added by the export)\n",
            format, kRows, kColumns, chars, m.fileMiB, m.seconds, m.peakMiB, m.addedMiB);
    }
    return 0;
}
