#pragma once

// Record identifiers: UUIDs in their canonical 36-character lower-case form.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace qv::base {

// Makes version-7 UUIDs that strictly increase, as text and as numbers, for
// the life of the generator, also across threads: 48 bits of Unix
// milliseconds, then 12 bits of the millisecond's fraction; when these 60
// bits would not exceed the last id's (several ids within 1/4096 ms, or the
// clock stepping back), they are the last id's plus one. The other 62 bits
// are random. Drawing takes no lock; the random bits come from a per-thread
// block of the cryptographic generator's output.
class UUIDv7Generator {
public:
    // `clock` must outlive the generator.
    explicit UUIDv7Generator(const Clock& clock = RealClock());

    std::string Next();

private:
    const Clock& clock_;
    // The time bits of the last id made.
    std::atomic<uint64_t> last_{0};
};

// A new version-7 UUID from the process-wide generator. Ids of one process sort
// in the order they were made.
std::string NewUUIDv7();

// A new version-4 (random) UUID.
std::string NewUUIDv4();

// 8-4-4-4-12 lower-case hexadecimal digits joined by hyphens; the version and
// variant digits are not looked at.
bool IsCanonicalUUID(std::string_view text);

}  // namespace qv::base
