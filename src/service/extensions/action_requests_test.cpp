// What the host holds reading a request, measured on its allocations against
// what the runtime counts for it in the budget.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extension/host_calls.hpp"
#include "service/extensions/ext_data_test_util.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator interface (its header does not come with GCC).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace qv::service {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// What the measuring thread allocates, each allocation with the 16 bytes a
// chunk of the C library's allocator takes beside it.
thread_local bool tMeasuring = false;
thread_local int64_t tLive = 0;
thread_local int64_t tPeak = 0;

void onMalloc(const volatile void*, size_t size) {
    if (!tMeasuring) return;
    tLive += static_cast<int64_t>(size) + 16;
    tPeak = std::max(tPeak, tLive);
}

void onFree(const volatile void* p) {
    if (!tMeasuring) return;
    tLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(p)) + 16;
}

// The most `fn` holds at once beyond what was held before it.
int64_t PeakOf(const std::function<void()>& fn) {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
    EXPECT_TRUE(installed);
    tLive = tPeak = 0;
    tMeasuring = true;
    fn();
    tMeasuring = false;
    return tPeak;
}

// `open`, then item(0), item(1)... joined by commas, then `close`: at most `bytes` in all.
std::string Repeated(const std::string& open, const std::function<std::string(int)>& item,
                     const std::string& close, size_t bytes) {
    std::string out = open + item(0);
    for (int i = 1;; ++i) {
        std::string next = "," + item(i);
        if (out.size() + next.size() + close.size() > bytes) break;
        out += next;
    }
    return out + close;
}
#endif

class ActionRequestsTest : public testing::ExtDataTest {};

// For each of the largest things a request's JSON can become (elements of a
// list, entries of a map, records in a list, the largest of them a change of
// a schema, a text kept as it came and compacted), what reading a request of
// many holds beyond reading one of a single item stays within what the
// runtime counts for it. Each request is refused once read, so nothing is
// stored.
TEST_F(ActionRequestsTest, WhatReadingARequestHoldsIsWithinWhatTheBudgetCountsForIt) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "measured on the address sanitizer's allocation hooks";
#else
    const std::vector<domain::EntitySchema> entities = {Schema("ticket")};
    Install("medida", entities);
    store_->Extensions()->AddPermission(ctx_, "medida", {"action", "products.list", true, false});
    auto same = [](std::string item) { return [item](int) { return item; }; };
    struct Case {
        std::string name;
        std::string call;
        std::string open;
        std::function<std::string(int)> item;
        std::string close;
        bool lifecycle = false;
    };
    const std::vector<Case> cases = {
        {"values of a list", "products.list", R"({"kinds":[)", same("0"), "]}"},
        {"lists in a list", "products.list", R"({"kinds":[)", same("[]"), "]}"},
        {"records in a list", "storage.batch", R"({"ops":[)", same("{}"), "]}"},
        {"a text kept and compacted", "storage.set", R"({"key":"k","ifRev":-1,"value":[)", same("0"), "]}"},
        {"entries of a map", "records.insert", R"({"entity":"ticket","values":{)",
         [](int i) { return "\"a" + std::to_string(i) + "\":0"; }, "}}"},
        {"changes of a schema", "entity.update", R"({"entity":"ticket","changes":[)", same("{}"), "]}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t bytes = std::min<size_t>(extension::FindHostCall(c.call)->MaxRequest, size_t{384} << 10);
        const std::string many = Repeated(c.open, c.item, c.close, bytes);
        const std::string one = c.open + c.item(0) + c.close;
        auto held = [&](const std::string& body) {
            return PeakOf([&] {
                if (!c.lifecycle) {
                    HostOf("medida")->Call(ctx_, c.call, body);
                    return;
                }
                Life(
                    "medida", "install", [&](extension::Host& h) { h.Call(ctx_, c.call, body); }, entities);
            });
        };
        held(one);  // what the first call of a kind makes once
        const int64_t reading = held(many) - held(one);
        EXPECT_GT(reading, static_cast<int64_t>(many.size()));
        EXPECT_LE(reading, static_cast<int64_t>(extension::RequestHoldBytes(many)))
            << many.size() << " bytes";
    }
#endif
}

}  // namespace
}  // namespace qv::service
