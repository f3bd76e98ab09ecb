#include "base/ids.hpp"

#include <algorithm>
#include <array>

#include "base/crypto.hpp"

namespace qv::base {

namespace {

constexpr int kCounterBits = 42;
constexpr uint64_t kCounterLimit = uint64_t{1} << kCounterBits;
constexpr int64_t kMaxMillis = (int64_t{1} << 48) - 1;

using UUIDBytes = std::array<unsigned char, 16>;

uint64_t LoadUint64(std::string_view bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

uint32_t LoadUint32(std::string_view bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

std::string FormatUUID(const UUIDBytes& b) {
    std::string hex = HexEncode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    std::string out;
    out.reserve(36);
    out.append(hex, 0, 8).push_back('-');
    out.append(hex, 8, 4).push_back('-');
    out.append(hex, 12, 4).push_back('-');
    out.append(hex, 16, 4).push_back('-');
    out.append(hex, 20, 12);
    return out;
}

// A fresh counter: random, with the top bit clear so it has room to count.
uint64_t StartCounter(std::string_view random8) {
    return LoadUint64(random8) & (kCounterLimit / 2 - 1);
}

}  // namespace

UUIDv7Generator::UUIDv7Generator(const Clock& clock) : clock_(clock) {}

std::string UUIDv7Generator::Next() {
    const std::string random = RandomBytes(12);
    int64_t ms = std::clamp<int64_t>(clock_.Now(), 0, kMaxMillis);
    uint64_t counter;
    int64_t stamp;
    {
        std::lock_guard lock(mu_);
        if (ms > lastMs_) {
            lastMs_ = ms;
            counter_ = StartCounter(random);
        } else if (++counter_ == kCounterLimit) {
            // Counter spent within one millisecond: borrow the next one.
            ++lastMs_;
            counter_ = StartCounter(random);
        }
        counter = counter_;
        stamp = lastMs_;
    }
    const uint32_t tail = LoadUint32(std::string_view(random).substr(8));
    const uint64_t randA = counter >> 30;
    const uint64_t randB = ((counter & ((uint64_t{1} << 30) - 1)) << 32) | tail;

    UUIDBytes b{};
    for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(uint64_t(stamp) >> (40 - 8 * i));
    b[6] = static_cast<unsigned char>(0x70 | (randA >> 8));
    b[7] = static_cast<unsigned char>(randA);
    b[8] = static_cast<unsigned char>(0x80 | (randB >> 56));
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
