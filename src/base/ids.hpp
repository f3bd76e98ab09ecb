#pragma once

// Record identifiers: UUIDs in their canonical 36-character lower-case form.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace qv::base {

// Makes version-7 UUIDs that strictly increase, as text and as numbers, for
// the life of the generator: within one millisecond and when the clock steps
// back, a 42-bit counter (the 12 bits of rand_a and the top 30 of rand_b)
// counts on from the last timestamp; a new millisecond starts the counter at
// a random value with its top bit clear. The low 32 bits are random.
class UUIDv7Generator {
public:
    // `clock` must outlive the generator.
    explicit UUIDv7Generator(const Clock& clock = RealClock());

    std::string Next();

private:
    std::mutex mu_;
    const Clock& clock_;
    int64_t lastMs_ = -1;
    uint64_t counter_ = 0;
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
