#pragma once

// The store's settings as the settings endpoints read and save them, the answer
// to a logo upload, and the periods of a sales-history request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/zones.hpp"

namespace qv::domain {

inline constexpr std::string_view DefaultStoreName = "Mi Tienda";
inline constexpr std::string_view DefaultTimezone = "America/Mexico_City";
inline constexpr int64_t DefaultMinMarginPct = 10;
inline constexpr int64_t DefaultCreditLimitCents = 50000;

struct ConfigData {
    std::string Name;
    // IANA zone in which the shop's days are counted.
    std::string Timezone;
    std::string Address;
    std::string Phone;
    std::string Rfc;
    std::string ReceiptFooter;
    // 0 to 99: receiving warns when a new cost leaves a lower margin.
    int64_t MinMarginPct = 0;
    // Given to new customers; absent means no limit.
    std::optional<int64_t> DefaultCreditLimitCents;
    // Empty means the default folder.
    std::string BackupDir;
    // Unix milliseconds of the current logo's upload; 0 when there is none.
    int64_t LogoVersion = 0;
    bool ShowCustomFields = false;
    bool ShowInstallFromFile = false;

    bool operator==(const ConfigData&) const = default;
};
QV_JSON_FIELDS(ConfigData, (Name, "name"), (Timezone, "timezone"), (Address, "address"), (Phone, "phone"),
               (Rfc, "rfc"), (ReceiptFooter, "receiptFooter"), (MinMarginPct, "minMarginPct"),
               (DefaultCreditLimitCents, "defaultCreditLimitCents"), (BackupDir, "backupDir"),
               (LogoVersion, "logoVersion"), (ShowCustomFields, "showCustomFields"),
               (ShowInstallFromFile, "showInstallFromFile"))

// What a tenant that never saved settings reads.
ConfigData DefaultConfig();

struct StoreLogoResult {
    int64_t LogoVersion = 0;
};
QV_JSON_FIELDS(StoreLogoResult, (LogoVersion, "logoVersion"))

// Periods of the sales history, read in the store's zone. Range gives the
// half-open window of the period, or nothing when the period does not exist.
// Years are limited to 1..9999, the years a calendar-day text can name.

struct DataDay {
    int64_t Year = 0;
    int64_t Month = 0;
    int64_t Day = 0;

    // A real calendar day (February 30 is not).
    bool Valid() const;
    // Local midnight to the next midnight.
    std::optional<base::Window> Range(const base::Zone& zone) const;
};
QV_JSON_FIELDS(DataDay, (Year, "year"), (Month, "month"), (Day, "day"))

struct DataWeek {
    // ISO week-numbering year and week.
    int64_t Year = 0;
    int64_t Week = 0;

    // Week 1 to 53, and 53 only in years whose ISO calendar has it.
    bool Valid() const;
    // Seven days from the Monday of the ISO week.
    std::optional<base::Window> Range(const base::Zone& zone) const;
};
QV_JSON_FIELDS(DataWeek, (Year, "year"), (Week, "week"))

struct DataMonth {
    int64_t Year = 0;
    int64_t Month = 0;

    bool Valid() const;
    // The first day of the month to the first day of the next.
    std::optional<base::Window> Range(const base::Zone& zone) const;
};
QV_JSON_FIELDS(DataMonth, (Year, "year"), (Month, "month"))

}  // namespace qv::domain
