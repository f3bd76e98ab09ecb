#pragma once

// Backup attempts and the outcome of a restore, the help-video catalogue that
// the platform server provides, and the state of the update check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/timeutil.hpp"
#include "domain/legacy_import.hpp"
#include "domain/time_json.hpp"
#include "domain/users.hpp"

namespace qv::domain {

// Values of `BackupKind`: made by the system on its own, or asked for by a
// person (also the copy of the main database taken just before a restore).
inline constexpr std::string_view BackupAuto = "auto";
inline constexpr std::string_view BackupManual = "manual";

// Values of `BackupScope`: which database was copied.
inline constexpr std::string_view BackupScopeData = "data";
inline constexpr std::string_view BackupScopeExtensions = "extensions";

// Values of `BackupStatus`. An attempt cut short stays pending.
inline constexpr std::string_view BackupPending = "pending";
inline constexpr std::string_view BackupOk = "ok";
inline constexpr std::string_view BackupFailed = "failed";

struct Backup {
    std::string Id;
    std::string Path;
    // 0 until the file is finished.
    int64_t SizeBytes = 0;
    std::string Status;
    std::string Error;
    int64_t StartedAt = 0;
    // Absent while pending.
    std::optional<int64_t> FinishedAt;
    std::string Kind;
    int64_t CreatedAt = 0;
    std::string Scope;
    // Why the copy was made, in words for people.
    std::string Note;
    // Not stored: set by the listing when a good copy's file is gone (pruned
    // or removed by hand), so it is not offered for download.
    bool FileMissing = false;
    // Not stored: why the listing found a good copy's file there but not
    // readable as its backup (no permission, another file's journal beside
    // it); empty otherwise.
    std::string Unreadable;

    bool operator==(const Backup&) const = default;
};
QV_JSON_FIELDS(Backup, (Id, "id"), (Path, "path"), (SizeBytes, "sizeBytes"), (Status, "status"),
               (Error, "error", OmitEmpty), (StartedAt, "startedAt"), (FinishedAt, "finishedAt"),
               (Kind, "kind"), (CreatedAt, "createdAt"), (Scope, "scope"), (Note, "note", OmitEmpty),
               (FileMissing, "fileMissing", OmitEmpty), (Unreadable, "unreadable", OmitEmpty))

struct RestoreReport {
    // Extensions whose data the restored main database still held in its old
    // place and that moved into the extension database.
    std::vector<LegacyExtensionImport> ImportedExtensions;
};
QV_JSON_FIELDS(RestoreReport, (ImportedExtensions, "importedExtensions"))

// Values of a help video's audience.
inline constexpr std::string_view HelpAudienceAll = "all";
inline constexpr std::string_view HelpAudienceAdmin = "admin";
inline constexpr std::string_view HelpAudienceCashier = "cashier";

// What a person may see of the help videos; never serialised.
struct HelpAccess {
    // Holds at least one section of the administration area.
    bool Admin = false;
    // Holds the section "checkout".
    bool Cashier = false;

    // "all" for everybody, "admin" and "cashier" for their holders; nothing else.
    bool Allows(std::string_view audience) const;
};

// The access of a user (none for no user).
HelpAccess HelpAccessOf(const User* user);

struct HelpVideoSource {
    std::string URL;
    // "video/webm" or "video/mp4".
    std::string Type;
    int64_t Size = 0;

    bool operator==(const HelpVideoSource&) const = default;
};
QV_JSON_FIELDS(HelpVideoSource, (URL, "url"), (Type, "type"), (Size, "size"))

struct HelpVideo {
    int64_t ID = 0;
    std::string Title;
    // Absent when empty.
    std::optional<std::string> Description;
    std::string Category;
    std::string Audience;
    // Order within the category.
    int64_t Position = 0;
    int64_t DurationSeconds = 0;
    // WebM sources before MP4 ones.
    std::vector<HelpVideoSource> Sources;
    std::optional<std::string> PosterURL;
    base::ZonedTime UpdatedAt;

    bool operator==(const HelpVideo&) const = default;
};
QV_JSON_FIELDS(HelpVideo, (ID, "id"), (Title, "title"), (Description, "description"), (Category, "category"),
               (Audience, "audience"), (Position, "position"), (DurationSeconds, "durationSeconds"),
               (Sources, "sources"), (PosterURL, "posterUrl"), (UpdatedAt, "updatedAt"))

struct HelpVideosData {
    std::vector<HelpVideo> Videos;
    // The last successful fetch; absent if never.
    std::optional<base::ZonedTime> FetchedAt;
    // The last attempt to reach the platform server succeeded.
    bool Online = false;
};
QV_JSON_FIELDS(HelpVideosData, (Videos, "videos"), (FetchedAt, "fetchedAt"), (Online, "online"))

// Values of `UpdateState`; "available" wins over "up-to-date".
inline constexpr std::string_view UpdateNever = "never";
inline constexpr std::string_view UpdateUpToDate = "up-to-date";
inline constexpr std::string_view UpdateAvailable = "available";
inline constexpr std::string_view UpdateDisabled = "disabled";

struct UpdateStatus {
    std::string State;
    // The running version, such as "v0.20.0".
    std::string Current;
    // Empty until known.
    std::string Latest;
    std::optional<base::ZonedTime> PublishedAt;
    // Only in state "available".
    std::string DownloadURL;
    // The last successful check.
    std::optional<base::ZonedTime> CheckedAt;
    bool LastFailed = false;
};
QV_JSON_FIELDS(UpdateStatus, (State, "state"), (Current, "current"), (Latest, "latest"),
               (PublishedAt, "publishedAt"), (DownloadURL, "downloadUrl"), (CheckedAt, "checkedAt"),
               (LastFailed, "lastFailed"))

}  // namespace qv::domain
