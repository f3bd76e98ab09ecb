// Local backups: the list of either scope, a backup now, the download of a
// backup file, the restore of the main database from an uploaded one and the
// restore of the extension store, planned or applied.

#include "domain/backups.hpp"

#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/guards.hpp"
#include "api/reply.hpp"
#include "api/routes.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "service/errors.hpp"

namespace qv::api {

namespace {

const domain::Error ErrBackupsUnavailable =
    domain::NewError(501, "backups-unavailable", "Este servidor no hace respaldos locales.");
const domain::Error ErrInvalidScope =
    domain::BadRequest("invalid-scope", "scope debe ser data o extensions.");

// 262144 bytes, the most of the file held in memory per piece. A 600 KiB file goes out as 256, 256
// and 88 KiB.
constexpr size_t kChunk = 256u << 10;

// A missing or empty scope means data. The comparison is exact, so any other spelling is refused
// rather than taken as the default.
std::string scopeOf(const Request& r) {
    std::string scope = r.Query("scope");
    if (scope.empty()) return std::string(domain::BackupScopeData);
    if (scope != domain::BackupScopeData && scope != domain::BackupScopeExtensions) throw ErrInvalidScope;
    return scope;
}

// A backup file sent piece by piece; the file closes with the stream.
class FileChunks final : public ResponseStream {
public:
    explicit FileChunks(std::unique_ptr<std::istream> in) : in_(std::move(in)) {}
    // Each call delivers exactly once: a piece, or nullopt for the end. A short read sets the
    // stream's fail state, so the call after the last partial piece stops at this first check.
    void Next(const Context& ctx, Deliver deliver) override {
        if (ctx.Done() || !*in_) {
            deliver(std::nullopt);
            return;
        }
        std::string chunk(kChunk, '\0');
        in_->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<size_t>(in_->gcount()));
        // Reached when the size is an exact multiple of kChunk: after 512 KiB the third read gets
        // 0 bytes, and the end is sent instead of an empty piece.
        if (chunk.empty()) {
            deliver(std::nullopt);
            return;
        }
        deliver(std::move(chunk));
    }

private:
    std::unique_ptr<std::istream> in_;
};

// One instance is shared by all the backup routes. The pointer may be null, so handlers reach it
// through service(), which turns that into the 501 refusal.
struct BackupsAPI {
    std::shared_ptr<Backups> backups;

    Backups& service() const {
        if (!backups) throw ErrBackupsUnavailable;
        return *backups;
    }

    Response List(Request& r) const {
        Backups& b = service();
        // Read after service(), so a server without backups answers 501 even when the scope is
        // wrong too.
        std::string scope = scopeOf(r);
        std::vector<domain::Backup> kept;
        for (auto& rec : b.List(r.ctx)) {
            // A record with no scope counts as data, so it shows in the default list and not under
            // extensions.
            std::string_view of = rec.Scope.empty() ? domain::BackupScopeData : std::string_view(rec.Scope);
            if (of == scope) kept.push_back(std::move(rec));
        }
        return JSON(200, kept);
    }

    Response Now(Request& r) const {
        Backups& b = service();
        std::string scope = scopeOf(r);
        return JSON(200, scope == domain::BackupScopeExtensions ? b.NowExtensions(r.ctx) : b.Now(r.ctx));
    }

    Response Download(Request& r) const {
        auto [rec, file] = service().Open(r.ctx, r.Param("id"));
        // Cuts at the last separator of either kind, so "a\b/c.db" gives "c.db". With no
        // separator, npos + 1 wraps to 0 and the whole path is the name.
        std::string name = rec.Path.substr(rec.Path.find_last_of("/\\") + 1);
        Response reply;
        reply.SetHeader("Content-Type", "application/octet-stream");
        reply.SetHeader("Content-Disposition", attachmentDisposition(name));
        // The open file moves into the reply's stream, because the pieces are read after this
        // handler has returned.
        reply.stream = std::make_shared<FileChunks>(std::move(file));
        return reply;
    }

    Response Restore(Request& r) const {
        Backups& b = service();
        BodyReader* body = r.bodyReader;
        // Hands the body over as it is read instead of holding the upload in memory. A count of 0
        // means nothing is left, which is also the answer when the request has no reader. The
        // reader is borrowed from the request, so the callback must not outlive it.
        auto upload = [body](char* data, size_t size) -> size_t {
            return body == nullptr ? 0 : body->Read(data, size);
        };
        // Whoever restores stays signed in; every other session ends.
        return JSON(200, b.Restore(r.ctx, upload, currentToken(r)));
    }

    // A listed backup by `backupId`, else the body is the backup file.
    Response RestoreExtensions(Request& r, bool apply) const {
        Backups& b = service();
        const std::string backupId = r.Query("backupId");
        // Only the exact text "true" confirms; "1" does not, unlike in queryFlag.
        const bool confirm = r.Query("confirm") == "true";
        const domain::User& user = service::requireUser(currentUser(r));
        BodyReader* body = r.bodyReader;
        const Backups::Upload upload = [body](char* data, size_t size) -> size_t {
            return body == nullptr ? 0 : body->Read(data, size);
        };
        // A null upload tells the service to use the listed backup, and the body is then not
        // offered at all. The pointer is to a local, good only during this call.
        return JSON(200, b.RestoreExtensions(r.ctx, backupId, backupId.empty() ? &upload : nullptr, apply,
                                             confirm, user));
    }
};

}  // namespace

void registerBackupsAPI(Server& s, std::shared_ptr<Backups> backups, const RouteGuards& g) {
    auto h = std::make_shared<BackupsAPI>(BackupsAPI{std::move(backups)});
    auto section = g.section({domain::SectionBackups});
    // Replacing the shop's data is for administrators alone.
    auto restore = section;
    // Takes the last guard of the admin chain and runs it after the section's own. This relies on
    // that chain being non-empty and ending with the administrator check.
    restore.push_back(g.admin.back());
    s.Add({"GET", "/api/backups", section, [h](Request& r) { return h->List(r); }});
    s.Add({"POST", "/api/backups", section, [h](Request& r) { return h->Now(r); }});
    s.Add({"GET", "/api/backups/:id/download", section, [h](Request& r) { return h->Download(r); }});
    s.Add(
        {"POST", "/api/backups/restore", restore, [h](Request& r) { return h->Restore(r); }, StreamedBody()});
    // Preview and restore share one handler and differ only in the apply flag, so both read their
    // parameters and body the same way.
    s.Add({"POST", "/api/extension-backups/restore/preview", section,
           [h](Request& r) { return h->RestoreExtensions(r, false); }, StreamedBody()});
    s.Add({"POST", "/api/extension-backups/restore", section,
           [h](Request& r) { return h->RestoreExtensions(r, true); }, StreamedBody()});
}

}  // namespace qv::api
