/*
 * Pins the exact JSON of backups, restore reports, help videos and update states, and checks who
 * may see which help video. The JSON tests fill a value, compare the whole text, and for some
 * types decode it again to show that nothing is lost. The access tests cover the two flags
 * directly and then how they are derived from a user's sections.
 */
#include "domain/backups.hpp"

#include <gtest/gtest.h>

namespace qv::domain {
namespace {

using base::json::Decode;
using base::json::Marshal;

TEST(Backups, BackupAndRestoreGoldenJson) {
    // The values follow the field order of the struct, so a field inserted there shifts them. The
    // two fields set by the listing keep their defaults.
    Backup pending{
        "b1", "/data/backups/telk-1.db", 0, "pending", "", 1000, std::nullopt, "auto", 1000, "data", ""};
    // The absent finish time is written as null, while the empty error and note are left out.
    EXPECT_EQ(
        Marshal(pending),
        R"({"id":"b1","path":"/data/backups/telk-1.db","sizeBytes":0,"status":"pending","startedAt":1000,)"
        R"("finishedAt":null,"kind":"auto","createdAt":1000,"scope":"data"})");

    // Starts from the pending copy, so just the fields set below differ.
    Backup failed = pending;
    failed.Status = "failed";
    failed.Error = "disco lleno";
    failed.FinishedAt = 2000;
    failed.Scope = "extensions";
    failed.Note = "Antes de desinstalar «Lealtad» (lealtad)";
    // The last piece needs its own raw-string delimiter, because the note ends in a parenthesis
    // followed by a quote, which would close a plain one.
    EXPECT_EQ(Marshal(failed),
              R"({"id":"b1","path":"/data/backups/telk-1.db","sizeBytes":0,"status":"failed",)"
              R"("error":"disco lleno","startedAt":1000,"finishedAt":2000,"kind":"auto","createdAt":1000,)"
              R"j("scope":"extensions","note":"Antes de desinstalar «Lealtad» (lealtad)"})j");
    EXPECT_EQ(Decode<Backup>(Marshal(failed)), failed);

    // The finish time is still absent here, since the value comes from the pending one; the JSON
    // code does not check that the fields agree.
    Backup gone = pending;
    gone.Status = "ok";
    gone.FileMissing = true;
    EXPECT_EQ(Marshal(gone),
              R"({"id":"b1","path":"/data/backups/telk-1.db","sizeBytes":0,"status":"ok","startedAt":1000,)"
              R"("finishedAt":null,"kind":"auto","createdAt":1000,"scope":"data","fileMissing":true})");

    EXPECT_EQ(Marshal(RestoreReport{}), R"({"importedExtensions":[]})");
    // The braces open the report, its list and one import in turn.
    EXPECT_EQ(Marshal(RestoreReport{{{"acme", "Acme", true, 3, 0}}}),
              R"({"importedExtensions":[{"id":"acme","name":"Acme","packageImported":true,"keysImported":3,)"
              R"("keysDiscarded":0}]})");
}

TEST(HelpVideos, GoldenJsonAndTimes) {
    HelpVideo v;
    v.ID = 7;
    v.Title = "Cobrar";
    v.Category = "checkout";
    v.Audience = "cashier";
    v.Position = 1;
    v.DurationSeconds = 95;
    v.Sources = {{"https://videos.example/7.webm", "video/webm", 1024}};
    // The fraction .500 comes back as .5, and the offset -06:00 is kept instead of being turned
    // into UTC.
    v.UpdatedAt = *base::ParseRFC3339("2024-05-01T12:00:00.500-06:00");
    EXPECT_EQ(
        Marshal(v),
        R"({"id":7,"title":"Cobrar","description":null,"category":"checkout","audience":"cashier",)"
        R"("position":1,"durationSeconds":95,"sources":[{"url":"https://videos.example/7.webm",)"
        R"("type":"video/webm","size":1024}],"posterUrl":null,"updatedAt":"2024-05-01T12:00:00.5-06:00"})");
    // With both optional texts filled, the round trip covers every field of the video with a value
    // set.
    v.Description = "Cómo cobrar";
    v.PosterURL = "https://videos.example/7.jpg";
    EXPECT_EQ(Decode<HelpVideo>(Marshal(v)), v);

    EXPECT_EQ(Marshal(HelpVideosData{}), R"({"videos":[],"fetchedAt":null,"online":false})");
    HelpVideosData data{{}, *base::ParseRFC3339("2024-05-01T18:00:00Z"), true};
    EXPECT_EQ(Marshal(data), R"({"videos":[],"fetchedAt":"2024-05-01T18:00:00Z","online":true})");

    // A time that cannot be read, or one of the wrong type, must throw and not pass as "never
    // fetched".
    EXPECT_THROW(Decode<HelpVideosData>(R"({"videos":[],"fetchedAt":"ayer","online":true})"),
                 base::json::Error);
    EXPECT_THROW(Decode<HelpVideosData>(R"({"videos":[],"fetchedAt":5,"online":true})"), base::json::Error);
}

// The last three columns are the expected answers for each audience. "all" is true in every row,
// even for nobody, and an unknown audience is refused in every row.
TEST(HelpVideos, AccessByAudience) {
    struct Case {
        const char* name;
        HelpAccess access;
        bool all, admin, cashier;
    };
    const std::vector<Case> cases = {
        {"nobody", {}, true, false, false},
        {"cashier only", {false, true}, true, false, true},
        {"admin only", {true, false}, true, true, false},
        {"both", {true, true}, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.access.Allows("all"), c.all) << c.name;
        EXPECT_EQ(c.access.Allows("admin"), c.admin) << c.name;
        EXPECT_EQ(c.access.Allows("cashier"), c.cashier) << c.name;
        EXPECT_FALSE(c.access.Allows("everyone")) << c.name;
    }

    // Both users have the kind "cashier", so the sections alone make the difference: "checkout"
    // gives the cashier flag, "products" the admin one.
    User cashier;
    cashier.Kind = "cashier";
    cashier.Sections = std::vector<std::string>{"checkout"};
    HelpAccess a = HelpAccessOf(&cashier);
    EXPECT_FALSE(a.Admin);
    EXPECT_TRUE(a.Cashier);

    User keeper;
    keeper.Kind = "cashier";
    keeper.Sections = std::vector<std::string>{"products"};
    a = HelpAccessOf(&keeper);
    EXPECT_TRUE(a.Admin);
    EXPECT_FALSE(a.Cashier);

    // No user at all is valid input and gets neither flag.
    a = HelpAccessOf(nullptr);
    EXPECT_FALSE(a.Admin || a.Cashier);
}

TEST(Updates, StatusGoldenJson) {
    // Unlike a backup's error, the empty version and address are written as empty strings, and
    // absent times as null.
    UpdateStatus disabled{"disabled", "v0.20.0", "", std::nullopt, "", std::nullopt, false};
    EXPECT_EQ(Marshal(disabled),
              R"({"state":"disabled","current":"v0.20.0","latest":"","publishedAt":null,"downloadUrl":"",)"
              R"("checkedAt":null,"lastFailed":false})");
    // An available update and a failed last check can stand together, as the two fields are
    // independent in the JSON.
    UpdateStatus available{"available",
                           "v0.20.0",
                           "v0.21.0",
                           *base::ParseRFC3339("2024-06-01T00:00:00Z"),
                           "https://platform.example/downloads/v0.21.0/server/windows/amd64",
                           *base::ParseRFC3339("2024-06-02T08:30:15.25Z"),
                           true};
    EXPECT_EQ(Marshal(available),
              R"({"state":"available","current":"v0.20.0","latest":"v0.21.0",)"
              R"("publishedAt":"2024-06-01T00:00:00Z",)"
              R"("downloadUrl":"https://platform.example/downloads/v0.21.0/server/windows/amd64",)"
              R"("checkedAt":"2024-06-02T08:30:15.25Z","lastFailed":true})");
}

}  // namespace
}  // namespace qv::domain
