#include "base/zones.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"
#include "base/format.hpp"
#include "embedded/zone_info_fs.hpp"

// The time library reads zones through this hook. Defining it here replaces
// the library's default (a weak definition that reads the machine's files),
// also when the library is linked as a shared object, because the program's
// definition takes precedence there. Every zone then comes from the embedded
// table, and the fallback to the machine's files is never called.
namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal {
namespace cctz_extension {
namespace {

class EmbeddedZoneSource final : public cctz::ZoneInfoSource {
public:
    explicit EmbeddedZoneSource(std::string_view data) : data_(data) {}

    std::size_t Read(void* ptr, std::size_t size) override {
        size = std::min(size, data_.size() - pos_);
        std::memcpy(ptr, data_.data() + pos_, size);
        pos_ += size;
        return size;
    }

    int Skip(std::size_t offset) override {
        if (offset > data_.size() - pos_) {
            pos_ = data_.size();
            return -1;
        }
        pos_ += offset;
        return 0;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> EmbeddedZones(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& /*machine files*/) {
    auto data = qv::base::ZoneInfoFS().Read(name);
    if (!data) return nullptr;
    return std::make_unique<EmbeddedZoneSource>(*data);
}

}  // namespace

ZoneInfoSourceFactory zone_info_source_factory = EmbeddedZones;

}  // namespace cctz_extension
}  // namespace time_internal
ABSL_NAMESPACE_END
}  // namespace absl

// Referenced by the link options of qv_base so that this object, and with it
// the hook above, is part of every program that links the library.
extern "C" {
extern const char qv_base_embedded_zones;
[[gnu::used]] const char qv_base_embedded_zones = 1;
}

namespace qv::base {

namespace {

absl::Time FromMilli(int64_t ms) {
    return absl::FromUnixMillis(ms);
}

int64_t ToMilli(absl::Time t) {
    return absl::ToUnixMillis(t);
}

// The IANA name of the process's zone, or "" when it is not known here.
std::string LocalZoneName() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string_view name(tz);
        if (name.front() == ':') name.remove_prefix(1);
        if (HasZone(name)) return std::string(name);
        return "";
    }
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/etc/localtime", ec);
    if (ec) return "";
    std::string path = target.generic_string();
    auto pos = path.find("zoneinfo/");
    if (pos == std::string::npos) return "";
    std::string name = path.substr(pos + std::strlen("zoneinfo/"));
    return HasZone(name) ? name : "";
}

}  // namespace

Zone::Zone() : name_("UTC"), tz_(absl::UTCTimeZone()) {}

bool HasZone(std::string_view name) {
    return ZoneInfoFS().Read(name).has_value();
}

Zone LoadZone(std::string_view name) {
    if (name.empty() || name == "UTC") return Zone();
    if (name == "Local") {
        Zone local = LocalZone();
        return Zone("Local", local.Absl());
    }
    // Only names the table holds: the library would also accept its own
    // spellings of fixed offsets ("Fixed/UTC+01:00"), which are no zone names.
    absl::TimeZone tz;
    if (!HasZone(name) || !absl::LoadTimeZone(std::string(name), &tz)) {
        throw Errorf("unknown time zone %s", name);
    }
    return Zone(std::string(name), tz);
}

Zone LocalZone() {
    std::string name = LocalZoneName();
    return name.empty() ? Zone() : LoadZone(name);
}

CivilSecond CivilIn(int64_t unixMilli, const Zone& zone) {
    return absl::ToCivilSecond(FromMilli(unixMilli), zone.Absl());
}

CivilDay DayOf(int64_t unixMilli, const Zone& zone) {
    return CivilDay(CivilIn(unixMilli, zone));
}

std::string DayText(int64_t unixMilli, const Zone& zone) {
    return FormatDay(DayOf(unixMilli, zone));
}

int64_t DayStart(CivilDay day, const Zone& zone) {
    absl::TimeZone::TimeInfo info = zone.Absl().At(CivilSecond(day));
    switch (info.kind) {
        case absl::TimeZone::TimeInfo::SKIPPED:
            // Midnight does not exist: the day begins when the clocks jump over it.
            return ToMilli(info.trans);
        case absl::TimeZone::TimeInfo::REPEATED:
            // Midnight happens twice: the day begins at the first.
        case absl::TimeZone::TimeInfo::UNIQUE:
            break;
    }
    return ToMilli(info.pre);
}

Window DayWindow(CivilDay day, const Zone& zone) {
    return DaysWindow(day, day, zone);
}

Window DaysWindow(CivilDay from, CivilDay to, const Zone& zone) {
    return Window{DayStart(from, zone), DayStart(to + 1, zone)};
}

std::string FormatDayTime(int64_t unixMilli, const Zone& zone) {
    CivilSecond c = CivilIn(unixMilli, zone);
    std::array<char, 32> buf;
    int n = std::snprintf(buf.data(), buf.size(), "%02d/%02d/%04lld %02d:%02d", c.day(), c.month(),
                          static_cast<long long>(c.year()), c.hour(), c.minute());
    return std::string(buf.data(), static_cast<size_t>(n));
}

ZonedTime TimeIn(TimePoint t, const Zone& zone) {
    ZonedTime z = UTCTime(t);
    absl::Time at = absl::FromUnixSeconds(z.unixSeconds);
    z.offsetSeconds = zone.Absl().At(at).offset;
    return z;
}

}  // namespace qv::base
