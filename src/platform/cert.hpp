#pragma once

// The LAN certificate: a self-signed certificate for "localhost", 127.0.0.1
// and every LAN address of the computer, so that browsers on the shop's
// tablets and phones can reach the server by address. Its key is ECDSA on
// P-256, kept in SEC 1 form ("EC PRIVATE KEY").

#include <string>
#include <vector>

#include "base/clock.hpp"

namespace qv::platform {

struct CertificateFiles {
    std::string certFile;
    std::string keyFile;
};

// A certificate closer than this to its end is made again.
inline constexpr int64_t kCertRenewBeforeMilli = 30LL * 24 * 3600 * 1000;

// The certificate and key in the data directory, made again (for the
// current LAN addresses) unless both files load as a matching pair, the
// certificate covers every address and it stays valid for more than
// kCertRenewBeforeMilli. Throws base::Error.
CertificateFiles EnsureServerCertificate();
CertificateFiles EnsureServerCertificate(const CertificateFiles& files, const std::vector<std::string>& ips,
                                         const base::Clock& clock = base::RealClock());

// Whether the certificate at `path` names every address of `ips` among its
// IP addresses (an empty list is always covered). A file that cannot be read
// or parsed covers nothing.
bool certificateCoversIPs(const std::string& path, const std::vector<std::string>& ips);

// Makes a new key and certificate for `ips` and writes both, each through a
// temporary file renamed into place (the key readable by its owner only).
// Throws base::Error.
void generateCertificate(const CertificateFiles& files, const std::vector<std::string>& ips,
                         const base::Clock& clock = base::RealClock());

}  // namespace qv::platform
