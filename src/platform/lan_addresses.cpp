/*
 * Lists the IPv4 addresses of the machine's interfaces as text, sorted by address range. LocalIPs
 * has one body for Windows and one for other systems; both pass each socket address through
 * lanText, which drops loopback and whatever is not IPv4, and finish with sortLANAddresses.
 * Sorting starts from text, so rank parses it again with parseIPv4. A system call that fails gives
 * an empty list, not an exception.
 */
#include "platform/lan_addresses.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <tuple>

#ifdef _WIN32
// winsock2.h must come first.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace qv::platform {

namespace {

std::optional<std::array<int, 4>> parseIPv4(std::string_view text) {
    std::array<int, 4> parts{};
    for (size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parts[i]);
        // from_chars accepts a minus sign for an int, hence the test below 0; a number too large
        // for int is reported in ec.
        if (ec != std::errc() || end == text.data() || parts[i] < 0 || parts[i] > 255) return std::nullopt;
        text.remove_prefix(static_cast<size_t>(end - text.data()));
    }
    if (!text.empty()) return std::nullopt;
    return parts;
}

int rank(std::string_view address) {
    auto ip = parseIPv4(address);
    if (!ip) return 4;
    const auto& b = *ip;
    if (b[0] == 192 && b[1] == 168) return 0;
    if (b[0] == 10) return 1;
    if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return 2;
    if (b[0] == 169 && b[1] == 254) return 4;
    return 3;
}

// The dotted form of an IPv4 address in network byte order, unless loopback.
std::optional<std::string> lanText(const in_addr& addr) {
    // in_addr is in network byte order, so byte 0 is the first number of the dotted form on any
    // processor.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addr);
    if (bytes[0] == 127) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) return std::nullopt;
    return std::string(text);
}

// An IPv4 address given as IPv6 (::ffff:a.b.c.d) as IPv4.
std::optional<in_addr> mappedIPv4(const in6_addr& addr) {
    static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addr);
    if (!std::equal(prefix, prefix + 12, bytes)) return std::nullopt;
    in_addr v4{};
    std::copy(bytes + 12, bytes + 16, reinterpret_cast<unsigned char*>(&v4));
    return v4;
}

// Gives nothing for a null pointer, which getifaddrs uses for an interface without an address, and
// for IPv6 addresses that do not wrap an IPv4 one.
std::optional<std::string> lanText(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) return lanText(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
    if (sa->sa_family == AF_INET6) {
        if (auto v4 = mappedIPv4(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)) return lanText(*v4);
    }
    return std::nullopt;
}

}  // namespace

void sortLANAddresses(std::vector<std::string>& addresses) {
    std::stable_sort(addresses.begin(), addresses.end(), [](const std::string& a, const std::string& b) {
        return std::make_tuple(rank(a), std::string_view(a)) < std::make_tuple(rank(b), std::string_view(b));
    });
}

#ifdef _WIN32
std::vector<std::string> LocalIPs() {
    std::vector<std::string> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Set to the overflow code so that the loop runs a first time.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        // On overflow the call writes the size it needs into size, and the next pass resizes to
        // it. The list may grow between two calls, hence up to three attempts.
        result = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    // Also reached when the third attempt still overflowed; the buffer then holds no usable list.
    if (result != NO_ERROR) return out;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
            if (auto text = lanText(unicast->Address.lpSockaddr)) out.push_back(*text);
        }
    }
    sortLANAddresses(out);
    return out;
}
#else
std::vector<std::string> LocalIPs() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // Only interface addresses, which carry a network mask.
        if (it->ifa_netmask == nullptr) continue;
        if (auto text = lanText(it->ifa_addr)) out.push_back(*text);
    }
    // The texts in out are copies, so the list can go before they are sorted.
    freeifaddrs(list);
    sortLANAddresses(out);
    return out;
}
#endif

}  // namespace qv::platform
