#pragma once

// The computer's addresses on the local network, in the order the tray
// offers them to other devices.

#include <string>
#include <vector>

namespace qv::platform {

// The IPv4 addresses of the network interfaces (loopback left out), in
// dotted-decimal form, ordered as sortLANAddresses orders them. Empty when
// the system cannot list them.
std::vector<std::string> LocalIPs();

// Orders by rank, then by text in byte order: 192.168.0.0/16 first, then
// 10.0.0.0/8, 172.16.0.0/12, any other address, and last link-local
// addresses (169.254.0.0/16) and texts that are no IPv4 address.
void sortLANAddresses(std::vector<std::string>& addresses);

}  // namespace qv::platform
