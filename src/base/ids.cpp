/*
 * Makes version-7 and version-4 UUID text and checks whether text has that form. A version-7 draw
 * turns the clock's time into 60 bits, moves them past the last value handed out, adds random bits
 * from the calling thread's block and formats the 16 bytes. Threads sharing a generator agree on
 * the order through its atomic last value, and a draw that loses the race tries again. Version-4
 * ids use neither the clock nor that block.
 */
#include "base/ids.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "base/crypto.hpp"

namespace qv::base {

namespace {

constexpr uint64_t kMaxMillis = (uint64_t{1} << 48) - 1;
constexpr int kFractionBits = 12;
constexpr int64_t kNanosPerMilli = 1'000'000;

// Random bytes fetched at a time for one thread's ids.
constexpr size_t kRandomBlock = 4096;

using UUIDBytes = std::array<unsigned char, 16>;

// Counts forks, so that a child process never hands out the random bytes its
// parent already fetched.
std::atomic<uint64_t> forkGeneration{0};
[[maybe_unused]] const int forkHook =
    pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });

// Eight random bytes from the calling thread's block.
uint64_t Random64() {
    struct Block {
        std::string bytes;
        size_t used = 0;
        uint64_t generation = 0;
    };
    thread_local Block block;
    const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    // A new thread's block is empty, so 0 + 8 > 0 fills it on the first call; 4096 bytes then
    // serve 512 draws with none left over.
    if (block.used + 8 > block.bytes.size() || block.generation != generation) {
        block.bytes = RandomBytes(kRandomBlock);
        block.used = 0;
        block.generation = generation;
    }
    uint64_t v;
    std::memcpy(&v, block.bytes.data() + block.used, sizeof v);
    // Spent bytes are not kept around.
    std::memset(block.bytes.data() + block.used, 0, sizeof v);
    block.used += sizeof v;
    return v;
}

std::string FormatUUID(const UUIDBytes& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    size_t pos = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) ++pos;  // the hyphen stays
        out[pos++] = kHex[b[i] >> 4];
        out[pos++] = kHex[b[i] & 0x0F];
    }
    return out;
}

// The time bits of an id made at `t`: milliseconds, then the fraction.
uint64_t TimeBits(TimePoint t) {
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    // A negative count cast to unsigned would become a huge time, and later ids could not go back
    // below it.
    if (nanos <= 0) return 0;
    const uint64_t ms = static_cast<uint64_t>(nanos / kNanosPerMilli);
    if (ms > kMaxMillis) return (kMaxMillis << kFractionBits) | ((uint64_t{1} << kFractionBits) - 1);
    // The remainder is below 1'000'000, so the product fits in 64 bits and the result is at most
    // 4095; 250'000 ns gives 1024.
    const uint64_t fraction = static_cast<uint64_t>(nanos % kNanosPerMilli) * (uint64_t{1} << kFractionBits) /
                              static_cast<uint64_t>(kNanosPerMilli);
    return (ms << kFractionBits) | fraction;
}

}  // namespace

UUIDv7Generator::UUIDv7Generator(const Clock& clock) : clock_(clock) {}

std::string UUIDv7Generator::Next() {
    const uint64_t want = TimeBits(clock_.NowTime());
    uint64_t prev = last_.load(std::memory_order_relaxed);
    uint64_t bits;
    do {
        // A failed exchange reloads prev, so the choice is made again against the newest value.
        // Adding one to fraction 4095 carries into the milliseconds, which keeps the order.
        bits = want > prev ? want : prev + 1;
    } while (!last_.compare_exchange_weak(prev, bits, std::memory_order_relaxed));

    const uint64_t ms = bits >> kFractionBits;
    const uint64_t randA = bits & ((uint64_t{1} << kFractionBits) - 1);
    const uint64_t randB = Random64();
    UUIDBytes b{};
    for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(ms >> (40 - 8 * i));
    b[6] = static_cast<unsigned char>(0x70 | (randA >> 8));
    b[7] = static_cast<unsigned char>(randA);
    // The top two bits of randB give way to the variant bits 10, so this digit is 8, 9, a or b.
    b[8] = static_cast<unsigned char>(0x80 | ((randB >> 56) & 0x3F));
    for (int i = 9; i < 16; ++i) b[i] = static_cast<unsigned char>(randB >> (8 * (15 - i)));
    return FormatUUID(b);
}

std::string NewUUIDv7() {
    // Never destroyed, so ids made during static destruction keep increasing.
    static UUIDv7Generator* const generator = new UUIDv7Generator(*new SystemClock());
    return generator->Next();
}

std::string NewUUIDv4() {
    const std::string random = RandomBytes(16);
    UUIDBytes b{};
    for (size_t i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(random[i]);
    // The mask clears the random bits first, so that the OR yields exactly the digit 4; 122 bits
    // stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return FormatUUID(b);
}

bool IsCanonicalUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace qv::base
