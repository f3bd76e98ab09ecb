/*
 * Looks up and edits headers, path parameters and query values. Query and QueryAll share one walk
 * over the raw query, which splits at "&" and "=" before decoding, so an escaped separator stays
 * inside its key or value. Header and Param return views that last only as long as the stored
 * text, and an absent entry looks the same as an empty one.
 */
#include "api/http.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"

namespace qv::api {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// One pass, with no second decoding: "%2525" becomes "%25". With `plusIsSpace`, "a%2Bb+c" becomes
// "a+b c"; without it, "a+b+c".
std::optional<std::string> PercentDecode(std::string_view v, bool plusIsSpace) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else {
            // Both digits must exist: "%4" has size 2 and is refused, "%41" has size 3 and gives 4
            // * 16 + 1 = 65, "A".
            if (i + 2 >= v.size()) return std::nullopt;
            int hi = hexValue(v[i + 1]);
            int lo = hexValue(v[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
    }
    return out;
}

std::string_view Request::Header(std::string_view name) const {
    for (const auto& h : headers) {
        if (base::EqualFold(h.name, name)) return h.value;
    }
    return {};
}

std::string_view Request::Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return value;
    }
    return {};
}

namespace {

// Calls `found` with each value of `name` in the query, in order, until it returns true.
template <class F>
void forEachQueryValue(std::string_view query, std::string_view name, F found) {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        size_t eq = pair.find('=');
        // Names are compared decoded, so "fr%6Fm" matches "from"; a key with a broken escape is
        // skipped.
        auto key = PercentDecode(pair.substr(0, eq), true);
        if (!key || *key != name) continue;
        std::string value;
        // Only the first "=" separates, so "q=a=b" gives "a=b". A broken escape and a missing "="
        // both give an empty value.
        if (eq != std::string_view::npos) value = PercentDecode(pair.substr(eq + 1), true).value_or("");
        if (found(std::move(value))) return;
    }
}

}  // namespace

// The first value wins even when empty: "a=&a=1" gives "".
std::string Request::Query(std::string_view name) const {
    std::string out;
    forEachQueryValue(query, name, [&](std::string value) {
        out = std::move(value);
        return true;
    });
    return out;
}

std::vector<std::string> Request::QueryAll(std::string_view name) const {
    std::vector<std::string> out;
    forEachQueryValue(query, name, [&](std::string value) {
        out.push_back(std::move(value));
        return false;
    });
    return out;
}

// A replaced header keeps the spelling of its existing name. `name` is moved only on the path that
// returns, because `same` still reads it in the erase below.
void Response::SetHeader(std::string name, std::string value) {
    auto same = [&](const HttpHeader& h) { return base::EqualFold(h.name, name); };
    auto first = std::find_if(headers.begin(), headers.end(), same);
    if (first == headers.end()) {
        headers.push_back({std::move(name), std::move(value)});
        return;
    }
    // The first keeps its place; later ones of the same name go.
    first->value = std::move(value);
    headers.erase(std::remove_if(std::next(first), headers.end(), same), headers.end());
}

// Keeps earlier headers of the same name, as Set-Cookie needs; a later SetHeader would reduce them
// to one.
void Response::AddHeader(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
}

std::string_view Response::Header(std::string_view name) const {
    for (const auto& h : headers) {
        if (base::EqualFold(h.name, name)) return h.value;
    }
    return {};
}

}  // namespace qv::api
