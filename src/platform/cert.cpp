#include "platform/cert.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "base/files.hpp"
#include "base/format.hpp"
#include "platform/lan_addresses.hpp"
#include "platform/paths.hpp"

namespace qv::platform {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The last OpenSSL failure of this thread, as text; the queue is emptied.
std::string sslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "error desconocido de OpenSSL";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

// The first PEM object of a file read with `read`; null when the file cannot
// be read or holds none.
template <class Ptr, class Read>
Ptr readPEM(const std::string& path, Read read) {
    Bio bio(BIO_new_file(path.c_str(), "rb"));
    Ptr out(bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return out;
}

Cert readCert(const std::string& path) {
    return readPEM<Cert>(path, PEM_read_bio_X509);
}

PKey readKey(const std::string& path) {
    return readPEM<PKey>(path, PEM_read_bio_PrivateKey);
}

// An address in the canonical text form: dotted for IPv4 (IPv4-mapped IPv6
// included), RFC 5952 for IPv6; nothing for a text that is no address.
std::optional<std::string> canonicalBytes(const unsigned char* bytes, size_t size) {
    char text[INET6_ADDRSTRLEN] = {};
    static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (size == 16 && std::equal(mapped, mapped + 12, bytes)) {
        bytes += 12;
        size = 4;
    }
    if (size == 4 && inet_ntop(AF_INET, bytes, text, sizeof(text))) return std::string(text);
    if (size == 16 && inet_ntop(AF_INET6, bytes, text, sizeof(text))) return std::string(text);
    return std::nullopt;
}

std::optional<std::string> canonicalIP(const std::string& ip) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, ip.c_str(), bytes) == 1) return canonicalBytes(bytes, 4);
    if (inet_pton(AF_INET6, ip.c_str(), bytes) == 1) return canonicalBytes(bytes, 16);
    return std::nullopt;
}

std::set<std::string> certificateIPs(X509* cert) {
    std::set<std::string> out;
    Names names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_IPADD) continue;
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        if (auto text = canonicalBytes(ip->data, static_cast<size_t>(ip->length))) out.insert(*text);
    }
    return out;
}

// Whether the pair loads, matches, and the certificate is valid now and
// for longer than the renewal margin.
bool pairUsable(const CertificateFiles& files, const base::Clock& clock) {
    Cert cert = readCert(files.certFile);
    PKey key = readKey(files.keyFile);
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    time_t now = static_cast<time_t>(clock.Now() / 1000);
    time_t renewAt = now + static_cast<time_t>(kCertRenewBeforeMilli / 1000);
    bool started = X509_cmp_time(X509_get0_notBefore(cert.get()), &now) < 0;
    bool lasts = X509_cmp_time(X509_get0_notAfter(cert.get()), &renewAt) > 0;
    return started && lasts;
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    Extension ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        throw base::Errorf("crear el certificado: extensión %s: %s", OBJ_nid2sn(nid), sslError());
    }
}

// The same moment one calendar year later, in UTC (29 February gives 1 March).
time_t oneYearLater(time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    tm.tm_year += 1;
    return timegm(&tm);
}

std::string pemOf(const std::function<int(BIO*)>& write, const char* what) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) throw base::Errorf("codificar %s: %s", what, sslError());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace

bool certificateCoversIPs(const std::string& path, const std::vector<std::string>& ips) {
    Cert cert = readCert(path);
    if (!cert) return false;
    auto inCert = certificateIPs(cert.get());
    for (const auto& ip : ips) {
        auto canonical = canonicalIP(ip);
        // A text that is no address cannot be put into a certificate either.
        if (canonical && !inCert.contains(*canonical)) return false;
    }
    return true;
}

void generateCertificate(const CertificateFiles& files, const std::vector<std::string>& ips,
                         const base::Clock& clock) {
    PKey key(EVP_EC_gen("P-256"));
    if (!key) throw base::Errorf("generar la clave del certificado: %s", sslError());

    Cert cert(X509_new());
    if (!cert) throw base::Errorf("crear el certificado: %s", sslError());
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.NowTime().time_since_epoch());
    time_t start = static_cast<time_t>(clock.Now() / 1000);
    X509_NAME* name = X509_get_subject_name(cert.get());
    bool ok =
        X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), static_cast<uint64_t>(nanos.count())) ==
            1 &&
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Quorvane server"), -1, -1,
                                   0) == 1 &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), name) == 1 &&
        ASN1_TIME_set(X509_getm_notBefore(cert.get()), start) != nullptr &&
        ASN1_TIME_set(X509_getm_notAfter(cert.get()), oneYearLater(start)) != nullptr &&
        X509_set_pubkey(cert.get(), key.get()) == 1;
    if (!ok) throw base::Errorf("crear el certificado: %s", sslError());

    std::string altNames = "DNS:localhost,IP:127.0.0.1";
    for (const auto& ip : ips) {
        if (auto canonical = canonicalIP(ip)) altNames += ",IP:" + *canonical;
    }
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    addExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), &ctx, NID_subject_alt_name, altNames);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        throw base::Errorf("firmar el certificado: %s", sslError());
    }

    std::string keyPem = pemOf(
        [&](BIO* bio) {
            return PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                        nullptr);
        },
        "la clave");
    std::string certPem =
        pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); }, "el certificado");
    for (const auto& file : {files.keyFile, files.certFile}) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
        if (ec) throw base::Errorf("crear la carpeta de %s: %s", file, ec.message());
    }
    // The key first: a pair left half written does not match and is made again.
    base::WriteFileAtomic(files.keyFile, keyPem, {.ownerOnly = true});
    base::WriteFileAtomic(files.certFile, certPem, {.ownerOnly = true});
}

CertificateFiles EnsureServerCertificate(const CertificateFiles& files, const std::vector<std::string>& ips,
                                         const base::Clock& clock) {
    if (FileExists(files.certFile) && FileExists(files.keyFile) &&
        certificateCoversIPs(files.certFile, ips) && pairUsable(files, clock)) {
        return files;
    }
    generateCertificate(files, ips, clock);
    return files;
}

CertificateFiles EnsureServerCertificate() {
    return EnsureServerCertificate({CertFile(), KeyFile()}, LocalIPs());
}

}  // namespace qv::platform
