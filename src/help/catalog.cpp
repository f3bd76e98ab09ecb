/*
 * Fetches the service's video list, drops or normalises its entries, and serves the rest from
 * memory, with a cache file that carries them over a restart. A refresh runs from fetchList
 * through decodeList, readVideo and validate into refreshStep, which stores the result and writes
 * the file. mu_ guards the cached data, the online mark, inFlight_ and background_, and is not
 * held during requests or file writes. Only one refresh runs at a time: inFlight_ is set under mu_
 * before refreshStep starts, and refreshStep clears it at its end.
 */
#include "help/catalog.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/errors.hpp"
#include "base/files.hpp"
#include "base/format.hpp"
#include "base/http_get.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "domain/time_json.hpp"

namespace qv::help {

// These names are the format of the cache file. readCache accepts only v equal to 1, so a file
// with another number is discarded and the list is fetched anew.
QV_JSON_FIELDS(cache, (v, "v"), (etag, "etag"), (fetchedAt, "fetchedAt"), (videos, "videos"))
QV_JSON_DEFINE(cache)

namespace {

// Limits the entries accepted, not those received, and is also the ceiling for a cache file.
constexpr size_t kMaxVideos = 500;
constexpr size_t kMaxBody = size_t{2} * 1024 * 1024;
// Limits the request of whoever starts a refresh; a caller that joins one gets its own five
// seconds, counted from joining.
constexpr auto kRequestTime = std::chrono::seconds(5);

using base::json::Value;

// Scheme, host and port must all match, so the same host on another port is foreign. A relative
// address is refused, and without a parsed origin every address is.
bool sameOrigin(const std::optional<base::URL>& origin, const std::string& url) {
    if (!origin) return false;
    auto u = base::ParseURL(url);
    return u && !u->host.empty() && (u->scheme == "http" || u->scheme == "https") &&
           u->scheme == origin->scheme && u->HostPort() == origin->HostPort();
}

// Takes 1 to 64 characters, lower-case ASCII only: "ventas" passes, "Ventas" and "ven tas" do not.
bool validCategory(const std::string& c) {
    if (c.empty() || c.size() > 64) return false;
    return std::all_of(c.begin(), c.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == ':' || ch == '_' || ch == '-';
    });
}

// Checks and normalises one video in place; false when it is not valid.
bool validate(domain::HelpVideo& v, const std::optional<base::URL>& origin) {
    // Trimmed before it is measured, so a title of spaces has length 0 and is refused.
    v.Title = std::string(base::TrimSpace(v.Title));
    if (v.ID <= 0) return false;
    // Counts runes, not bytes, so an accented letter uses one of the 120.
    size_t titleLen = base::CountRunes(v.Title);
    if (titleLen < 1 || titleLen > 120) return false;
    if (!validCategory(v.Category)) return false;
    if (v.DurationSeconds < 0) return false;
    if (v.Audience != domain::HelpAudienceAll && v.Audience != domain::HelpAudienceAdmin &&
        v.Audience != domain::HelpAudienceCashier) {
        return false;
    }
    if (v.Description) {
        // The limit applies to the trimmed text, and a blank description becomes absent.
        std::string d(base::TrimSpace(*v.Description));
        if (base::CountRunes(d) > 300) return false;
        v.Description = d.empty() ? std::nullopt : std::optional<std::string>(std::move(d));
    }
    // A bad source costs only itself; the video is refused at the end if no source is left.
    std::erase_if(v.Sources, [&](const domain::HelpVideoSource& s) {
        return (s.Type != "video/webm" && s.Type != "video/mp4") || s.Size < 0 || !sameOrigin(origin, s.URL);
    });
    // Descending order puts video/webm before video/mp4, since "w" sorts after "m"; the stable
    // sort keeps the service's order within a type.
    std::stable_sort(v.Sources.begin(), v.Sources.end(),
                     [](const auto& a, const auto& b) { return a.Type > b.Type; });
    if (v.PosterURL && !sameOrigin(origin, *v.PosterURL)) v.PosterURL.reset();
    return !v.Sources.empty();
}

void sortVideos(std::vector<domain::HelpVideo>& videos) {
    // The id settles ties, so videos with different ids come out the same whatever order the
    // service sent them in.
    std::stable_sort(videos.begin(), videos.end(), [](const auto& a, const auto& b) {
        if (a.Category != b.Category) return a.Category < b.Category;
        if (a.Position != b.Position) return a.Position < b.Position;
        return a.ID < b.ID;
    });
}

// A member read as the service's types: absent or null leave `out` alone;
// another type makes the element unreadable.
bool readString(const Value& obj, std::string_view key, std::string& out) {
    const Value* v = obj.Find(key);
    if (v == nullptr || v->IsNull()) return true;
    if (!v->IsString()) return false;
    out = v->AsString();
    return true;
}

// An absent number leaves `out` empty, and the caller decides what that means: readVideo turns a
// missing id into 0 but refuses a missing position or duration.
bool readInt(const Value& obj, std::string_view key, std::optional<int64_t>& out) {
    const Value* v = obj.Find(key);
    if (v == nullptr || v->IsNull()) return true;
    if (!v->IsNumber()) return false;
    out = v->AsNumber().Int64();
    return out.has_value();
}

// One video of the service's list, or nothing when it does not read.
std::optional<domain::HelpVideo> readVideo(const Value& e) {
    if (!e.IsObject()) return std::nullopt;
    domain::HelpVideo v;
    std::optional<int64_t> id, position, duration;
    std::string updatedAt;
    std::optional<std::string> description;
    if (const Value* d = e.Find("description"); d != nullptr && !d->IsNull()) {
        if (!d->IsString()) return std::nullopt;
        description = d->AsString();
    }
    const Value* sources = e.Find("sources");
    if (sources != nullptr && !sources->IsNull() && !sources->IsArray()) return std::nullopt;
    if (!readInt(e, "id", id) || !readString(e, "title", v.Title) || !readString(e, "category", v.Category) ||
        !readString(e, "audience", v.Audience) || !readInt(e, "position", position) ||
        !readInt(e, "duration_seconds", duration) || !readString(e, "updated_at", updatedAt)) {
        return std::nullopt;
    }
    auto updated = base::ParseRFC3339(updatedAt);
    if (!position || !duration || !updated) return std::nullopt;
    // A missing id becomes 0, which validate refuses.
    v.ID = id.value_or(0);
    v.Description = description;
    v.Position = *position;
    v.DurationSeconds = *duration;
    v.UpdatedAt = *updated;
    // A poster of a wrong type is ignored, unlike a description of a wrong type, which makes the
    // whole video unreadable.
    if (const Value* p = e.Find("poster_url"); p != nullptr) {
        if (p->IsString()) {
            v.PosterURL = p->AsString();
        } else if (p->IsNull()) {
            // validate clears this again, since an empty address has no origin to match.
            v.PosterURL = std::string();
        }
    }
    if (sources != nullptr && sources->IsArray()) {
        for (const Value& s : sources->AsArray()) {
            if (!s.IsObject()) continue;
            domain::HelpVideoSource src;
            std::optional<int64_t> size;
            // A source must state its size; one that is unreadable or has none is skipped without
            // losing the video.
            if (!readString(s, "url", src.URL) || !readString(s, "type", src.Type) ||
                !readInt(s, "size", size) || !size) {
                continue;
            }
            src.Size = *size;
            v.Sources.push_back(std::move(src));
        }
    }
    return v;
}

// A fault in the document as a whole throws, so the refresh fails and the previous list stays. A
// fault in one entry only skips that entry. An empty array is a valid answer and empties the list.
std::vector<domain::HelpVideo> decodeList(const std::string& body, const std::optional<base::URL>& origin) {
    Value doc;
    try {
        doc = base::json::Decode<Value>(body, base::json::Lenient);
    } catch (const base::json::Error& e) {
        throw base::Error(base::Format("decodificar lista de videos: %v", e.what()));
    }
    if (!doc.IsObject()) throw base::Error("decodificar lista de videos: se esperaba un objeto");
    const Value* list = doc.Find("videos");
    if (list == nullptr || list->IsNull()) throw base::Error("falta la lista de videos de Ondrava");
    if (!list->IsArray()) throw base::Error("decodificar lista de videos: se esperaba una lista");
    std::vector<domain::HelpVideo> out;
    for (const Value& e : list->AsArray()) {
        auto v = readVideo(e);
        if (!v || !validate(*v, origin)) continue;
        out.push_back(std::move(*v));
        // The cut comes before the sort, so what stays is the first 500 valid entries in the
        // service's order.
        if (out.size() == kMaxVideos) break;
    }
    sortVideos(out);
    return out;
}

// `modified` is false for a 304; the other members are then empty and must not replace the cached
// ones.
struct fetched {
    bool modified = false;
    std::vector<domain::HelpVideo> videos;
    std::string etag;
};

fetched fetchList(const Context& ctx, const Options& o, const std::optional<base::URL>& origin,
                  const std::string& etag) {
    if (!origin || origin->hasUserInfo)
        throw base::Error("URL de Ondrava inválida para consultar los videos");
    base::HttpGetRequest req;
    req.url = o.BaseURL + "/api/v2/help/videos";
    req.headers = {{"Accept", "application/json"}};
    // Without a stored tag the request is unconditional and asks for the full list.
    if (!etag.empty()) req.headers.emplace_back("If-None-Match", etag);
    req.maxBody = kMaxBody;
    base::HttpGetReply reply;
    try {
        reply = base::HttpGet(ctx, req);
    } catch (const base::HttpGetError& e) {
        if (e.Failure() == base::HttpGetFailure::BodyTooLarge) {
            throw base::Error(base::Format("leer lista de videos: %v", e.what()));
        }
        throw base::Error(base::Format("consultar videos de Ondrava: %v", e.what()),
                          {std::current_exception()});
    }
    if (reply.status == 304) return {};
    // Redirects end here too: any status other than 200 and 304 is a failure.
    if (reply.status != 200)
        throw base::Error(base::Format("consulta de videos de Ondrava: HTTP %d", reply.status));
    return {true, decodeList(reply.body, origin), reply.Header("etag")};
}

cache readCache(const std::string& path, const std::optional<base::URL>& origin) {
    auto c = base::json::Decode<cache>(base::ReadFile(path), base::json::Lenient);
    if (c.v != 1 || !c.videos || c.videos->size() > kMaxVideos)
        throw base::Error("formato de caché inválido");
    for (auto& v : *c.videos) {
        // Stricter than a fetched list: one invalid video rejects the file, because only videos
        // that passed validate are ever written. A BaseURL with a new origin has this effect on
        // old files.
        if (!validate(v, origin)) throw base::Error("video inválido en la caché");
    }
    sortVideos(*c.videos);
    return c;
}

void writeCache(const std::string& path, const cache& c) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    base::WriteFileAtomic(p, base::json::Marshal(c), {.ownerOnly = true});
}

}  // namespace

// Shared between the caller that fetches and those that wait. Each holds its own shared_ptr, so a
// waiter that wakes late can still read `err` after inFlight_ is reset. Both members are read and
// written under mu_.
struct Catalog::refreshCall {
    bool done = false;
    std::exception_ptr err;
};

Catalog::Catalog(Options opts) : opts_(std::move(opts)) {
    if (opts_.Now == nullptr) opts_.Now = &base::RealClock();
    if (opts_.Timers == nullptr) opts_.Timers = &base::SystemTimers();
    if (opts_.RefreshEvery <= std::chrono::milliseconds::zero()) opts_.RefreshEvery = std::chrono::hours(6);
    if (opts_.MaxAge <= std::chrono::milliseconds::zero()) opts_.MaxAge = std::chrono::hours(1);
    // An address that does not parse does not fail construction; origin_ stays empty and every
    // refresh then reports the error.
    origin_ = base::ParseURL(opts_.BaseURL);
    std::tie(life_, endLife_) = base::WithCancel(base::Background());
    if (!opts_.CachePath.empty() && std::filesystem::exists(opts_.CachePath)) {
        try {
            cached_ = readCache(opts_.CachePath, origin_);
        } catch (const std::exception& e) {
            base::Logf("ayuda: cargar caché de videos: %v", e.what());
            cached_ = cache{};
        }
    }
}

Catalog::~Catalog() {
    std::thread bg;
    {
        std::lock_guard lock(mu_);
        // Ended under mu_ because Videos checks life_ under the same lock before it starts a
        // thread, so none can start afterwards. The join waits until the lock is released, since
        // refreshStep needs mu_ to finish and would otherwise deadlock.
        endLife_();
        bg = std::move(background_);
    }
    if (bg.joinable()) bg.join();
}

void Catalog::Run(const Context& ctx) {
    for (;;) {
        (void)Refresh(ctx);  // failures show as "online" false
        // The pause starts when a refresh has ended, so a slow refresh pushes back the next one.
        if (!base::SleepFor(ctx, opts_.RefreshEvery, *opts_.Timers)) return;
    }
}

std::exception_ptr Catalog::Refresh(const Context& parent) {
    std::unique_lock lock(mu_);
    // A joiner stops waiting when its own time or context ends, while the refresh itself goes on.
    // The request runs under the starter's context, so if that one is cancelled, joiners receive
    // its failure.
    if (auto call = inFlight_) {
        auto [ctx, cancel] = base::WithTimeout(parent, kRequestTime, *opts_.Timers);
        if (ctx.Wait(finished_, lock, [&] { return call->done; })) return call->err;
        return ctx.Err();
    }
    auto call = std::make_shared<refreshCall>();
    inFlight_ = call;
    // Copied while the lock is held, because the request runs without it.
    std::string etag = cached_.etag;
    lock.unlock();
    auto [ctx, cancel] = base::WithTimeout(parent, kRequestTime, *opts_.Timers);
    return refreshStep(ctx, call, etag);
}

// The caller must already have put `call` into inFlight_ under mu_ and must not hold the lock.
std::exception_ptr Catalog::refreshStep(const Context& ctx, const std::shared_ptr<refreshCall>& call,
                                        const std::string& etag) {
    std::exception_ptr err;
    fetched got;
    try {
        got = fetchList(ctx, opts_, origin_, etag);
    } catch (const std::exception&) {
        err = std::current_exception();
    }
    cache copy;
    {
        std::lock_guard lock(mu_);
        // A failure changes the online mark but keeps list, tag and time. A 304 renews only the
        // time; a 200 replaces all three.
        online_ = err == nullptr;
        if (!err) {
            cached_.fetchedAt = base::LocalTime(opts_.Now->NowTime());
            if (got.modified) {
                cached_.videos = std::move(got.videos);
                cached_.etag = got.etag;
            }
        }
        // Even after a failure the list is present, if empty, so later calls to Videos return at
        // once and do not wait for the service again.
        if (!cached_.videos) cached_.videos.emplace();
        copy = cached_;
    }
    // Written while inFlight_ is still set, so two refreshes cannot write the file at once. A
    // failed write is only logged, as the list in memory is already current.
    if (!err && !opts_.CachePath.empty()) {
        try {
            writeCache(opts_.CachePath, copy);
        } catch (const std::exception& e) {
            base::Logf("ayuda: guardar caché de videos: %v", e.what());
        }
    }
    {
        std::lock_guard lock(mu_);
        call->err = err;
        // Set under mu_, so a waiter cannot miss it between testing `done` and going to sleep.
        call->done = true;
        inFlight_.reset();
    }
    finished_.notify_all();
    return err;
}

domain::HelpVideosData Catalog::Videos(const Context& ctx, const domain::HelpAccess& access) {
    std::unique_lock lock(mu_);
    if (!cached_.videos) {
        // Refresh takes mu_ itself, so the lock has to be released first.
        lock.unlock();
        (void)Refresh(ctx);  // served as not online
        // Age must exceed MaxAge: with one hour, exactly 60 minutes is still fresh. A failed
        // refresh does not renew fetchedAt, so a stale list makes the next call try again once the
        // last attempt is over.
        lock.lock();
    } else if (!inFlight_ && !life_.Done() &&
               (!cached_.fetchedAt || opts_.Now->NowTime() - cached_.fetchedAt->Time() > opts_.MaxAge)) {
        // The last background refresh has cleared inFlight, so it has done its work.
        if (background_.joinable()) background_.join();
        auto call = std::make_shared<refreshCall>();
        inFlight_ = call;
        std::string etag = cached_.etag;
        // Captures by value because the locals end with this call; `this` stays valid because the
        // destructor joins the thread.
        background_ = std::thread([this, call, etag] {
            auto [bctx, cancel] = base::WithTimeout(life_, kRequestTime, *opts_.Timers);
            (void)refreshStep(bctx, call, etag);
        });
    }
    // Filled under the same lock, so a call that started a background refresh still returns the
    // old list.
    domain::HelpVideosData out;
    out.FetchedAt = cached_.fetchedAt;
    out.Online = online_;
    if (cached_.videos) {
        for (const auto& v : *cached_.videos) {
            if (access.Allows(v.Audience)) out.Videos.push_back(v);
        }
    }
    return out;
}

}  // namespace qv::help
