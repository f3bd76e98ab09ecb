#include "platform/cert.hpp"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "platform/test_util.hpp"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;
using testing::PlatformTest;

constexpr int64_t kOneDay = 24LL * 3600 * 1000;
// 2024-06-01T12:00:00Z.
constexpr int64_t kStart = 1'717'243'200'000;

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert readCert(const std::string& path) {
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    return cert;
}

std::vector<std::string> altNames(X509* cert) {
    std::vector<std::string> out;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_DNS) {
            out.push_back("DNS:" +
                          std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.dNSName))));
        } else if (n->type == GEN_IPADD) {
            const unsigned char* b = n->d.iPAddress->data;
            out.push_back("IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                          std::to_string(b[2]) + "." + std::to_string(b[3]));
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

class CertTest : public PlatformTest {
protected:
    CertificateFiles Files() const {
        return {(dir_ / "server/certs/telk.crt").string(), (dir_ / "server/certs/telk.key").string()};
    }
};

TEST_F(CertTest, MadeCertificateHasTheKeyNamesAndValidityBrowsersNeed) {
    base::FakeClock clock(kStart);
    auto files = EnsureServerCertificate(Files(), {"192.168.1.10", "10.0.0.5", "no-es-ip"}, clock);
    EXPECT_EQ(files.certFile, Files().certFile);

    // The key: P-256 in SEC 1 form, readable by its owner only.
    std::string keyPem = base::ReadFile(files.keyFile);
    EXPECT_TRUE(keyPem.starts_with("-----BEGIN EC PRIVATE KEY-----\n")) << keyPem;
    struct stat st {};
    ASSERT_EQ(::stat(files.keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    // The certificate is public, but the data folder is its owner's alone.
    ASSERT_EQ(::stat(files.certFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    BIO* bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    char curve[64] = {};
    size_t curveLen = 0;
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof(curve), &curveLen), 1);
    EXPECT_EQ(std::string(curve), "prime256v1");

    Cert cert = readCert(files.certFile);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_check_private_key(cert.get(), key), 1);
    EVP_PKEY_free(key);
    EXPECT_EQ(X509_verify(cert.get(), X509_get0_pubkey(cert.get())), 1);  // self-signed
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof(subject));
    EXPECT_EQ(std::string(subject), "/O=Quorvane server/CN=localhost");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);
    EXPECT_EQ(altNames(cert.get()),
              (std::vector<std::string>{"DNS:localhost", "IP:127.0.0.1", "IP:192.168.1.10", "IP:10.0.0.5"}));

    // Valid from its making to the same moment a calendar year later.
    int days = 0, seconds = 0;
    ASN1_TIME* made = ASN1_TIME_set(nullptr, kStart / 1000);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, made, X509_get0_notBefore(cert.get())), 1);
    EXPECT_EQ(days * 86400 + seconds, 0);
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, made, X509_get0_notAfter(cert.get())), 1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(seconds, 0);
    ASN1_TIME_free(made);

    EXPECT_EQ(X509_get_key_usage(cert.get()),
              static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
    EXPECT_NE(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0u);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    uint64_t serialValue = 0;
    ASSERT_EQ(ASN1_INTEGER_get_uint64(&serialValue, serial), 1);
    EXPECT_EQ(serialValue, static_cast<uint64_t>(kStart) * 1'000'000);
}

TEST_F(CertTest, APairThatStillServesIsKeptAndAnyOtherIsMadeAgain) {
    base::FakeClock clock(kStart);
    const auto files = Files();
    std::string original;
    auto reset = [&] {
        generateCertificate(files, {"192.168.1.10"}, base::FakeClock(kStart));
        original = base::ReadFile(files.certFile);
    };
    // Whether ensuring made a new certificate; the original pair is put back.
    auto remade = [&](const std::vector<std::string>& ips) {
        EnsureServerCertificate(files, ips, clock);
        bool changed = base::ReadFile(files.certFile) != original;
        if (changed) reset();
        return changed;
    };
    reset();

    // Kept: the same addresses, a subset, none at all, a month before its end.
    EXPECT_FALSE(remade({"192.168.1.10"}));
    EXPECT_FALSE(remade({}));
    clock.Set(kStart + 330 * kOneDay);
    EXPECT_FALSE(remade({"192.168.1.10"}));

    // Made again: a new address, close to its end, expired, not yet valid.
    clock.Set(kStart);
    EXPECT_TRUE(remade({"192.168.1.10", "192.168.1.20"}));
    clock.Set(kStart + 340 * kOneDay);
    EXPECT_TRUE(remade({"192.168.1.10"}));
    clock.Set(kStart + 400 * kOneDay);
    EXPECT_TRUE(remade({}));
    clock.Set(kStart - kOneDay);
    EXPECT_TRUE(remade({}));

    // Made again: a key that does not load, or belongs to another certificate.
    clock.Set(kStart);
    base::WriteFileAtomic(files.keyFile,
                          "-----BEGIN EC PRIVATE KEY-----\nroto\n-----END EC PRIVATE KEY-----\n");
    EXPECT_TRUE(remade({}));
    const std::string keyBefore = base::ReadFile(files.keyFile);
    generateCertificate({(dir_ / "otro.crt").string(), files.keyFile}, {}, clock);
    ASSERT_NE(base::ReadFile(files.keyFile), keyBefore);
    EXPECT_TRUE(remade({}));
    fs::remove(files.keyFile);
    EXPECT_TRUE(remade({}));
}

TEST_F(CertTest, CoverageComparesAddressesInTheirCanonicalForm) {
    const auto files = Files();
    generateCertificate(files, {"192.168.1.10", "::ffff:10.0.0.5"}, base::RealClock());
    EXPECT_TRUE(certificateCoversIPs(files.certFile, {}));
    EXPECT_TRUE(certificateCoversIPs(files.certFile, {"127.0.0.1", "10.0.0.5", "192.168.1.10"}));
    EXPECT_FALSE(certificateCoversIPs(files.certFile, {"192.168.1.1"}));
    EXPECT_FALSE(certificateCoversIPs((dir_ / "nada.crt").string(), {}));
    base::WriteFileAtomic(files.certFile, "no es un certificado");
    EXPECT_FALSE(certificateCoversIPs(files.certFile, {}));
}

}  // namespace
}  // namespace qv::platform
