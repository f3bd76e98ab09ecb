#pragma once

// libcurl, loaded only while something holds it. With the libraries it
// brings (two TLS stacks, Kerberos, LDAP, SSH...) it keeps about 4 MB
// resident, which an idle server, whose outside requests are rare, need not
// pay: the first hold loads it, the last one to end unloads it. The program
// calls the curl_* functions as declared in <curl/curl.h>; they are forwarded
// to the loaded library, so every call must be made under a hold (a call
// without one fails as libcurl does without memory). On Windows libcurl is
// linked as usual and a hold does nothing.

namespace qv::base {

class CurlHold {
public:
    // Never throws: Loaded() tells whether libcurl could be loaded.
    CurlHold();
    ~CurlHold();
    CurlHold(const CurlHold& other);
    CurlHold& operator=(const CurlHold& other);
    // The moved-from hold holds nothing.
    CurlHold(CurlHold&& other) noexcept;
    CurlHold& operator=(CurlHold&& other) noexcept;

    bool Loaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

// Whether libcurl is loaded now.
bool CurlLoaded();

}  // namespace qv::base
