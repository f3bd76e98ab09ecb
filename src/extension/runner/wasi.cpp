// WASI preview 1 as modules see it here: no arguments, no environment, no
// folders; standard input empty, standard output discarded, standard error
// captured; the system's clocks and random source. Every function returns its
// errno instead of trapping; only proc_exit ends the call.

#include <sys/random.h>

#include <chrono>
#include <cstring>

#include "base/context.hpp"
#include "base/format.hpp"
#include "extension/runner/plugin.hpp"

namespace qv::extension::runner {

namespace {

using engine::FuncType;
using engine::HostCall;
using engine::HostFunc;
using enum engine::ValType;

// These numbers are what the guest reads back, so they must not be renumbered. The enum is
// unscoped so that its values convert without a cast to the uint32_t a body returns and to the
// template argument of ByDescriptor.
enum Errno : uint32_t {
    kSuccess = 0,
    kBadf = 8,
    kFault = 21,
    kInval = 28,
    kIo = 29,
    kNosys = 52,
    kNotdir = 54,
    kNotsock = 57,
    kNotsup = 58,
    kPerm = 63,
    kSpipe = 70,
};

constexpr uint8_t kCharacterDevice = 2;
constexpr uint32_t kClockRealtime = 0;
constexpr uint32_t kClockMonotonic = 1;

// The guest's memory, checked: an access outside it is EFAULT, not a trap.
struct Guest {
    // A view that owns nothing; each body that needs memory builds its own Guest from the current
    // call and drops it on return.
    std::span<uint8_t> mem;

    // Compares by subtraction so that no sum can wrap, and tests ptr first so that the subtraction
    // cannot go below zero. With 65536 bytes, ptr 65530 and len 10 fail because only 6 bytes
    // remain; ptr 65536 with len 0 passes.
    bool Fits(uint64_t ptr, uint64_t len) const { return ptr <= mem.size() && len <= mem.size() - ptr; }
    template <class T>
    bool Put(uint64_t ptr, T v) {
        // T sets the number of bytes written, which is why callers passing a literal spell the
        // type out. memcpy is used because guest pointers need not be aligned.
        if (!Fits(ptr, sizeof v)) return false;
        std::memcpy(mem.data() + ptr, &v, sizeof v);
        return true;
    }
    template <class T>
    bool Get(uint64_t ptr, T& v) const {
        // On failure v keeps its old value.
        if (!Fits(ptr, sizeof v)) return false;
        std::memcpy(&v, mem.data() + ptr, sizeof v);
        return true;
    }
};

bool IsStdio(uint64_t fd) {
    // Only the low 32 bits count, as descriptors are i32. A guest's -1 becomes 4294967295 and so
    // is not a standard descriptor.
    return static_cast<uint32_t>(fd) <= 2;
}

using Body = uint32_t (*)(HostCall&, const uint64_t*);

// Adapts a body to the engine's calling form: the returned errno becomes the single i32 result. A
// Body is a plain function pointer and carries no state, so whatever it needs must come from the
// HostCall.
HostFunc Wasi(std::string name, std::vector<engine::ValType> params, Body body) {
    return HostFunc{std::string(kWasiModule), std::move(name), FuncType{std::move(params), {I32}},
                    [body](HostCall& c, const uint64_t* a, uint64_t* r) { r[0] = body(c, a); }};
}

// For the calls that take a descriptor and need a folder or a file: standard
// descriptors are character devices, any other does not exist.
template <uint32_t OnStdio>
uint32_t ByDescriptor(HostCall&, const uint64_t* a) {
    // The errno is a template argument so that each instance is an ordinary function usable as a
    // Body. Nothing is recorded, so fd_close on descriptor 1 succeeds and later writes to it still
    // work.
    return IsStdio(a[0]) ? OnStdio : kBadf;
}

// Stores zero for both the number of strings and the bytes they need. This is what lets args_get
// and environ_get be Nothing: there is no data for them to copy.
uint32_t SizesZero(HostCall& c, const uint64_t* a) {
    Guest g{c.Memory()};
    return g.Put<uint32_t>(a[0], 0) && g.Put<uint32_t>(a[1], 0) ? kSuccess : kFault;
}

uint32_t Nothing(HostCall&, const uint64_t*) {
    return kSuccess;
}

uint64_t RealtimeNanos() {
    using namespace std::chrono;
    // Cut to whole microseconds to agree with the resolution of 1000 ns that ClockResGet reports:
    // 1234567891 ns comes back as 1234567000.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return static_cast<uint64_t>(us) * 1000;
}

uint64_t MonotonicNanos() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t ClockResGet(HostCall& c, const uint64_t* a) {
    Guest g{c.Memory()};
    uint64_t res;
    switch (static_cast<uint32_t>(a[0])) {
        case kClockRealtime:
            res = 1000;
            break;
        case kClockMonotonic:
            res = 1;
            break;
        default:
            return kInval;
    }
    // Reached only with res set, since an unknown clock has already returned.
    return g.Put(a[1], res) ? kSuccess : kFault;
}

uint32_t ClockTimeGet(HostCall& c, const uint64_t* a) {
    Guest g{c.Memory()};
    uint64_t now;
    switch (static_cast<uint32_t>(a[0])) {
        case kClockRealtime:
            now = RealtimeNanos();
            break;
        case kClockMonotonic:
            now = MonotonicNanos();
            break;
        default:
            return kInval;
    }
    // The result pointer is the third argument; the second, the i64 precision the guest asks for,
    // is not used.
    return g.Put(a[2], now) ? kSuccess : kFault;
}

uint32_t FdFdstatGet(HostCall& c, const uint64_t* a) {
    if (!IsStdio(a[0])) return kBadf;
    Guest g{c.Memory()};
    // One check covers the whole 24-byte record, so the results of the later Puts can be ignored.
    // The memset zeroes the flags, the padding and the inheriting rights at offset 16.
    if (!g.Fits(a[1], 24)) return kFault;
    std::memset(g.mem.data() + a[1], 0, 24);
    g.Put<uint8_t>(a[1], kCharacterDevice);
    // Rights: fd_read (bit 1) on input, fd_write (bit 6) on the outputs, and
    // fdstat_set_flags (bit 3) and filestat_get (bit 21) on all three.
    const uint64_t rights = (static_cast<uint32_t>(a[0]) == 0 ? 1u << 1 : 1u << 6) | (1u << 3) | (1u << 21);
    g.Put<uint64_t>(a[1] + 8, rights);
    return kSuccess;
}

uint32_t FdFilestatGet(HostCall& c, const uint64_t* a) {
    if (!IsStdio(a[0])) return kBadf;
    Guest g{c.Memory()};
    // As in FdFdstatGet, a single check covers the record. Size and times stay zero; only the file
    // type at offset 16 and the link count at offset 24 are set.
    if (!g.Fits(a[1], 64)) return kFault;
    std::memset(g.mem.data() + a[1], 0, 64);
    g.Put<uint8_t>(a[1] + 16, kCharacterDevice);
    g.Put<uint64_t>(a[1] + 24, 1);
    return kSuccess;
}

// Walks an iovec list: (pointer, length) pairs of 32-bit values.
template <class Fn>
uint32_t EachIovec(const Guest& g, uint64_t iovs, uint64_t count, Fn fn) {
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t ptr = 0;
        uint32_t len = 0;
        // Entry i sits at iovs + 8 * i, its length four bytes later. Entries before a bad one have
        // already been passed to fn, so a caller whose fn has effects must run a checking pass
        // first.
        if (!g.Get(iovs + 8 * i, ptr) || !g.Get(iovs + 8 * i + 4, len) || !g.Fits(ptr, len)) return kFault;
        // The view points straight into guest memory; fn must copy what it wants to keep.
        fn(std::string_view(reinterpret_cast<const char*>(g.mem.data() + ptr), len));
    }
    return kSuccess;
}

uint32_t FdWrite(HostCall& c, const uint64_t* a) {
    const uint32_t fd = static_cast<uint32_t>(a[0]);
    if (fd != 1 && fd != 2) return kBadf;
    Guest g{c.Memory()};
    PluginCall& p = PluginCall::Of(c);
    uint64_t written = 0;
    // Validate every buffer before writing any, so a fault writes nothing.
    if (uint32_t err = EachIovec(g, a[1], a[2], [&](std::string_view b) { written += b.size(); })) return err;
    // Without a receiver, or on descriptor 1, the bytes are dropped but still counted. Buffers of
    // 5 and 7 bytes report 12, so the guest does not retry.
    if (fd == 2 && p.Setup().stderrOut) {
        EachIovec(g, a[1], a[2], [&](std::string_view b) { p.Setup().stderrOut(b); });
    }
    return g.Put<uint32_t>(a[3], static_cast<uint32_t>(written)) ? kSuccess : kFault;
}

uint32_t FdRead(HostCall& c, const uint64_t* a) {
    if (static_cast<uint32_t>(a[0]) != 0) return kBadf;
    Guest g{c.Memory()};
    // Zero bytes with success means end of file, so the buffers are never looked at.
    return g.Put<uint32_t>(a[3], 0) ? kSuccess : kFault;
}

uint32_t ProcExit(HostCall&, const uint64_t* a) {
    // Leaves by exception; the return type is there only to match the other bodies. The code keeps
    // its 32 bits, so a guest's -1 arrives as -1.
    throw ExitError(static_cast<int>(static_cast<uint32_t>(a[0])));
}

uint32_t RandomGet(HostCall& c, const uint64_t* a) {
    Guest g{c.Memory()};
    if (!g.Fits(a[0], static_cast<uint32_t>(a[1]))) return kFault;
    uint8_t* p = g.mem.data() + a[0];
    size_t left = static_cast<uint32_t>(a[1]);
    // getrandom may deliver fewer bytes than asked, so the loop continues from where it stopped. A
    // length of zero succeeds without calling it.
    while (left > 0) {
        const ssize_t n = getrandom(p, left, 0);
        if (n < 0) {
            // A signal before any byte was delivered is no failure; the same request is made
            // again.
            if (errno == EINTR) continue;
            return kIo;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return kSuccess;
}

// Subscriptions of 48 bytes in, events of 32 bytes out. Clock waits end at
// the earliest timeout or when the invocation ends; descriptor waits are ready
// at once (input empty, outputs always writable).
uint32_t PollOneoff(HostCall& c, const uint64_t* a) {
    Guest g{c.Memory()};
    const uint64_t in = static_cast<uint32_t>(a[0]);
    const uint64_t out = static_cast<uint32_t>(a[1]);
    const uint64_t n = static_cast<uint32_t>(a[2]);
    // With no subscription there would be nothing to wait for.
    if (n == 0) return kInval;
    // The products are 64-bit and n is below 2^32, so they cannot wrap. Passing this check also
    // bounds the vector below by the size of guest memory and lets later Gets and Puts go
    // unchecked.
    if (!g.Fits(in, 48 * n) || !g.Fits(out, 32 * n) || !g.Fits(static_cast<uint32_t>(a[3]), 4)) return kFault;
    struct Sub {
        uint64_t userdata;
        uint8_t tag;
        uint64_t wait;  // clock: nanoseconds from now
        uint32_t fd;
    };
    // All subscriptions are copied out before any event is written, because the guest may let the
    // two arrays overlap.
    std::vector<Sub> subs;
    std::optional<uint64_t> earliest;
    bool ready = false;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t s = in + 48 * i;
        Sub sub{};
        g.Get(s, sub.userdata);
        g.Get(s + 8, sub.tag);
        if (sub.tag == 0) {
            uint32_t clock = 0;
            uint64_t timeout = 0;
            uint16_t flags = 0;
            g.Get(s + 16, clock);
            g.Get(s + 24, timeout);
            g.Get(s + 40, flags);
            const uint64_t now = clock == kClockRealtime ? RealtimeNanos() : MonotonicNanos();
            // Flag bit 0 marks an absolute deadline. At now = 3000, a deadline of 5000 waits 2000
            // and one of 1000 waits 0 instead of wrapping to a huge number.
            sub.wait = (flags & 1) != 0 ? (timeout > now ? timeout - now : 0) : timeout;
            earliest = std::min(earliest.value_or(sub.wait), sub.wait);
        } else {
            g.Get(s + 16, sub.fd);
            // Unknown tags and bad descriptors count as ready too, so their errors are reported
            // without sleeping first.
            ready = true;
        }
        subs.push_back(sub);
    }
    // Stays zero when nothing slept, so beside a ready descriptor only clocks with no wait left
    // are reported. With clocks of 5 ms and 20 ms alone, it becomes 5 ms and only the first fires.
    uint64_t waited = 0;
    if (!ready && earliest) {
        base::SleepFor(PluginCall::Of(c).Setup().ctx, std::chrono::nanoseconds(*earliest));
        waited = *earliest;
    }
    uint32_t events = 0;
    for (const Sub& sub : subs) {
        // Errors here belong to one event while the call itself succeeds. The 16-bit type matters,
        // as Put takes its width from it.
        uint16_t error = kSuccess;
        if (sub.tag == 0) {
            if (sub.wait > waited) continue;
        } else if (sub.tag > 2) {
            error = kInval;
        } else if (!IsStdio(sub.fd)) {
            error = kBadf;
        }
        // The index advances only for reported events, so they are packed without gaps: the third
        // lands at out + 64. There are never more than n, which the check above covered.
        const uint64_t e = out + uint64_t{32} * events++;
        std::memset(g.mem.data() + e, 0, 32);
        g.Put(e, sub.userdata);
        g.Put(e + 8, error);
        g.Put<uint8_t>(e + 10, sub.tag);
    }
    g.Put(static_cast<uint32_t>(a[3]), events);
    return kSuccess;
}

// Names and signatures must match what guest modules import.
std::vector<HostFunc> MakeWasi() {
    std::vector<HostFunc> w;
    w.push_back(Wasi("args_get", {I32, I32}, Nothing));
    w.push_back(Wasi("args_sizes_get", {I32, I32}, SizesZero));
    w.push_back(Wasi("environ_get", {I32, I32}, Nothing));
    w.push_back(Wasi("environ_sizes_get", {I32, I32}, SizesZero));
    w.push_back(Wasi("clock_res_get", {I32, I32}, ClockResGet));
    w.push_back(Wasi("clock_time_get", {I32, I64, I32}, ClockTimeGet));
    w.push_back(Wasi("fd_advise", {I32, I64, I64, I32}, ByDescriptor<kSpipe>));
    w.push_back(Wasi("fd_allocate", {I32, I64, I64}, ByDescriptor<kNotsup>));
    w.push_back(Wasi("fd_close", {I32}, ByDescriptor<kSuccess>));
    w.push_back(Wasi("fd_datasync", {I32}, ByDescriptor<kInval>));
    w.push_back(Wasi("fd_fdstat_get", {I32, I32}, FdFdstatGet));
    w.push_back(Wasi("fd_fdstat_set_flags", {I32, I32}, ByDescriptor<kNotsup>));
    w.push_back(Wasi("fd_fdstat_set_rights", {I32, I64, I64}, ByDescriptor<kNotsup>));
    w.push_back(Wasi("fd_filestat_get", {I32, I32}, FdFilestatGet));
    w.push_back(Wasi("fd_filestat_set_size", {I32, I64}, ByDescriptor<kInval>));
    w.push_back(Wasi("fd_filestat_set_times", {I32, I64, I64, I32}, ByDescriptor<kPerm>));
    w.push_back(Wasi("fd_pread", {I32, I32, I32, I64, I32}, ByDescriptor<kSpipe>));
    // Descriptor 3, where guests start looking for preopened folders, answers kBadf, which ends
    // their search at once.
    w.push_back(Wasi("fd_prestat_get", {I32, I32}, ByDescriptor<kBadf>));
    w.push_back(Wasi("fd_prestat_dir_name", {I32, I32, I32}, ByDescriptor<kBadf>));
    w.push_back(Wasi("fd_pwrite", {I32, I32, I32, I64, I32}, ByDescriptor<kSpipe>));
    w.push_back(Wasi("fd_read", {I32, I32, I32, I32}, FdRead));
    w.push_back(Wasi("fd_readdir", {I32, I32, I32, I64, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("fd_renumber", {I32, I32}, ByDescriptor<kNotsup>));
    w.push_back(Wasi("fd_seek", {I32, I64, I32, I32}, ByDescriptor<kSpipe>));
    w.push_back(Wasi("fd_sync", {I32}, ByDescriptor<kInval>));
    w.push_back(Wasi("fd_tell", {I32, I32}, ByDescriptor<kSpipe>));
    w.push_back(Wasi("fd_write", {I32, I32, I32, I32}, FdWrite));
    w.push_back(Wasi("path_create_directory", {I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_filestat_get", {I32, I32, I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_filestat_set_times", {I32, I32, I32, I32, I64, I64, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_link", {I32, I32, I32, I32, I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_open", {I32, I32, I32, I32, I32, I64, I64, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_readlink", {I32, I32, I32, I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_remove_directory", {I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_rename", {I32, I32, I32, I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_symlink", {I32, I32, I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("path_unlink_file", {I32, I32, I32}, ByDescriptor<kNotdir>));
    w.push_back(Wasi("poll_oneoff", {I32, I32, I32, I32}, PollOneoff));
    // Built by hand because Wasi always declares an i32 result and this function has none.
    w.push_back(HostFunc{std::string(kWasiModule), "proc_exit", FuncType{{I32}, {}},
                         [](HostCall& c, const uint64_t* a, uint64_t*) { ProcExit(c, a); }});
    w.push_back(Wasi("proc_raise", {I32}, [](HostCall&, const uint64_t*) -> uint32_t { return kNosys; }));
    w.push_back(Wasi("sched_yield", {}, Nothing));
    w.push_back(Wasi("random_get", {I32, I32}, RandomGet));
    w.push_back(Wasi("sock_accept", {I32, I32, I32}, ByDescriptor<kNotsock>));
    w.push_back(Wasi("sock_recv", {I32, I32, I32, I32, I32, I32}, ByDescriptor<kNotsock>));
    w.push_back(Wasi("sock_send", {I32, I32, I32, I32, I32}, ByDescriptor<kNotsock>));
    w.push_back(Wasi("sock_shutdown", {I32, I32}, ByDescriptor<kNotsock>));
    return w;
}

}  // namespace

const std::vector<HostFunc>& WasiFunctions() {
    // Built on first use, once even with several threads, and the reference stays valid until the
    // program exits.
    static const std::vector<HostFunc> wasi = MakeWasi();
    return wasi;
}

}  // namespace qv::extension::runner
