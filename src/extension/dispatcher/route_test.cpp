/*
 * Checks the parts of event dispatching that need no store or running dispatcher: which events an
 * extension takes, how the input text for its handler is built, and how limits get their defaults
 * and retry delays. The routing test pushes a table of cases through one manifest and one event
 * builder, and the input tests reuse that builder. Expected inputs are compared as literal JSON
 * text, so member order, spacing and escaping are part of what is pinned down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors.hpp"
#include "extension/dispatcher/dispatcher.hpp"

namespace qv::extension::dispatcher {
namespace {

using namespace std::chrono_literals;

// Sources are listed by bare name here, while the matching event type carries the extension id as
// well: "feed" is reached through "source:tags:feed". The Id must stay equal to the "tags" passed
// to route below.
Manifest listening() {
    Manifest m;
    m.Id = "tags";
    m.Events.Listen.Internal = {{"core.sale.completed", "on_sale"}, {"acme.order.paid", "on_paid"}};
    m.Events.Listen.Source = {{"feed", "on_feed"}};
    return m;
}

// The fixed id "ev-7" and sequence 7 reappear in the expected JSON texts, so changing them breaks
// those. An empty `by` stands for an event that no extension emitted.
domain::StoredEvent eventOf(const std::string& type, const std::string& by = "") {
    domain::StoredEvent e;
    e.Seq = 7;
    e.Id = "ev-7";
    e.V = 1;
    e.Type = type;
    e.Data.text = "{}";
    e.ExtensionId = by;
    return e;
}

TEST(RouteTest, TakesOnlyListenedEventsWithTheirPermissionDecided) {
    // The two flags after the name are granted and pending, in that order, as the rows further
    // down show: false with true is a pending permission, false with false a refused one.
    const auto granted = [](std::string kind, std::string name) {
        return domain::ExtensionPermission{std::move(kind), std::move(name), true, false};
    };
    struct Case {
        std::string name;
        std::string type;
        std::string by;
        std::vector<domain::ExtensionPermission> perms;
        bool taken;
        std::string handler;
        InputForm form;
    };
    // Rows that are not taken still state a handler. "on_sale" with taken false means a listener
    // matched but the event was the extension's own or lacked a granted permission, while an empty
    // handler means no listener matched. The form is Source only for three non-empty parts naming
    // this extension, so "source:tags:other" is Source without a handler, and "source:acme:feed"
    // stays Envelope. An extension's own source is taken even when it emitted the event itself,
    // unlike its other events.
    const std::vector<Case> cases = {
        {"granted core event",
         "core.sale.completed",
         "",
         {granted("event", "core.sale.completed")},
         true,
         "on_sale",
         InputForm::Envelope},
        {"event of another extension",
         "acme.order.paid",
         "acme",
         {granted("event", "acme.order.paid")},
         true,
         "on_paid",
         InputForm::Envelope},
        {"own event though listened",
         "core.sale.completed",
         "tags",
         {granted("event", "core.sale.completed")},
         false,
         "on_sale",
         InputForm::Envelope},
        {"pending permission",
         "core.sale.completed",
         "",
         {{"event", "core.sale.completed", false, true}},
         false,
         "on_sale",
         InputForm::Envelope},
        {"refused permission",
         "core.sale.completed",
         "",
         {{"event", "core.sale.completed", false, false}},
         false,
         "on_sale",
         InputForm::Envelope},
        {"permission of another kind",
         "core.sale.completed",
         "",
         {granted("action", "core.sale.completed")},
         false,
         "on_sale",
         InputForm::Envelope},
        {"not listened",
         "core.stock.low",
         "",
         {granted("event", "core.stock.low")},
         false,
         "",
         InputForm::Envelope},
        {"own source",
         "source:tags:feed",
         "",
         {granted("source", "feed")},
         true,
         "on_feed",
         InputForm::Source},
        {"own source emitted by itself",
         "source:tags:feed",
         "tags",
         {granted("source", "feed")},
         true,
         "on_feed",
         InputForm::Source},
        {"own source with an event permission only",
         "source:tags:feed",
         "",
         {granted("event", "source:tags:feed")},
         false,
         "on_feed",
         InputForm::Source},
        {"source not listened",
         "source:tags:other",
         "",
         {granted("source", "other")},
         false,
         "",
         InputForm::Source},
        {"source of another extension",
         "source:acme:feed",
         "",
         {granted("source", "feed")},
         false,
         "",
         InputForm::Envelope},
        {"source with two parts",
         "source:tags",
         "",
         {granted("source", "feed")},
         false,
         "",
         InputForm::Envelope},
        {"source with four parts",
         "source:tags:feed:x",
         "",
         {granted("source", "feed")},
         false,
         "",
         InputForm::Envelope},
        {"source without extension",
         "source::feed",
         "",
         {granted("source", "feed")},
         false,
         "",
         InputForm::Envelope},
        {"source without name", "source:tags:", "", {granted("source", "")}, false, "", InputForm::Envelope},
    };
    const Manifest m = listening();
    for (const auto& c : cases) {
        domain::Extension ext;
        ext.Permissions = c.perms;
        Route r = route(m, permissionsOf(ext), "tags", eventOf(c.type, c.by));
        // All rows share these three assertions, so the case name is printed to tell which one
        // failed.
        EXPECT_EQ(r.Taken, c.taken) << c.name;
        EXPECT_EQ(r.Handler, c.handler) << c.name;
        EXPECT_EQ(r.Form, c.form) << c.name;
    }
}

TEST(InputTest, EnvelopeIsCompactWithMarkupEscapedAndWholeSeconds) {
    domain::StoredEvent e = eventOf("core.sale.completed", "acme");
    // The trailing 999 milliseconds are dropped, not rounded up: the expected time ends in
    // 22:13:20, not 22:13:21.
    e.OccurredAt = 1'700'000'000'999;
    e.Data.text = "{ \"note\": \"<b>&</b>\", \"n\": [1, 2] }";
    EXPECT_EQ(
        envelopeInput(e, "m-1"),
        R"({"v":1,"id":"ev-7","seq":7,"type":"core.sale.completed","occurredAt":"2023-11-14T22:13:20Z",)"
        R"("machineId":"m-1","source":{"type":"extension","extensionId":"acme"},)"
        R"("data":{"note":"\u003cb\u003e\u0026\u003c/b\u003e","n":[1,2]}})");
    // Without an extension id the source becomes type "user" and has no extensionId member,
    // whereas an empty machine id is still written as an empty string.
    e.ExtensionId.clear();
    EXPECT_NE(envelopeInput(e, "").find(R"("machineId":"","source":{"type":"user"},)"), std::string::npos);
}

TEST(InputTest, SourceObjectGetsTheEventIdAndSortedMembers) {
    domain::StoredEvent e = eventOf("source:tags:feed");
    // The stored "id" is replaced by the event's own id, and the members, given as z, id, kind,
    // data, come out sorted by name.
    e.Data.text = R"({"z":1,"id":"old","kind":"message","data":"<x>"})";
    EXPECT_EQ(sourceInput(e), R"({"data":"\u003cx\u003e","id":"ev-7","kind":"message","z":1})");

    // Returns a text even when nothing is thrown, so an accepted non-object fails the comparison
    // instead of passing unnoticed. Each call overwrites the data of the shared event.
    const auto errorOf = [&](const std::string& data) {
        e.Data.text = data;
        try {
            sourceInput(e);
        } catch (const std::exception& err) {
            return std::string(err.what());
        }
        return std::string("no error");
    };
    // A null yields the bare message, while an array or a string adds a colon and further detail,
    // hence the exact match here and the prefix matches below.
    EXPECT_EQ(errorOf("null"), "los datos de la fuente no son un objeto JSON");
    EXPECT_TRUE(errorOf("[1]").starts_with("los datos de la fuente no son un objeto JSON: "))
        << errorOf("[1]");
    EXPECT_TRUE(errorOf("\"x\"").starts_with("los datos de la fuente no son un objeto JSON: "));
}

TEST(LimitsTest, DefaultsAndBackoffSteps) {
    Limits l = withDefaults({});
    EXPECT_EQ(l.Batch, 100);
    EXPECT_EQ(l.Poll, 2s);
    EXPECT_EQ(l.LeaseTTL, 60s);
    EXPECT_EQ(l.Jitter, 0.2);
    EXPECT_EQ(l.ErrorKeep, 200);
    EXPECT_EQ(l.StderrReport, 1024);
    // An unset jitter becomes 0.2 and a negative one becomes 0, so a negative value is how a
    // caller asks for no variation.
    EXPECT_EQ(withDefaults({.Jitter = -0.5}).Jitter, 0);

    // This value does not pass through withDefaults here, so BackoffFor has to treat a negative
    // jitter as none by itself.
    Limits exact{.Jitter = -1};
    // Counts below 1 use the first step, and from the seventh failure on the delay stays at one
    // hour.
    const std::vector<std::pair<int64_t, Duration>> steps = {{-3, 1s}, {0, 1s},   {1, 1s},    {2, 5s},
                                                             {3, 30s}, {4, 2min}, {5, 10min}, {6, 30min},
                                                             {7, 1h},  {8, 1h},   {50, 1h}};
    for (const auto& [n, want] : steps) EXPECT_EQ(exact.BackoffFor(n), want) << n;

    Limits varied;
    // Delays may vary by a fifth either way: 1s gives 800ms to 1200ms, and 1h gives 48 to 72
    // minutes. The draw is repeated because a single one could fall inside the band by chance.
    for (int i = 0; i < 200; ++i) {
        Duration first = varied.BackoffFor(1);
        EXPECT_GE(first, 800ms);
        EXPECT_LE(first, 1200ms);
        Duration seventh = varied.BackoffFor(7);
        EXPECT_GE(seventh, 48min);
        EXPECT_LE(seventh, 72min);
    }
}

}  // namespace
}  // namespace qv::extension::dispatcher
