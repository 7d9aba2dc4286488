#pragma once
// A SoftHSM2 token made for one test: its own configuration and token folder in a temporary
// folder (SOFTHSM2_CONF points there while the object lives), a certificate of the test
// authority with its key loaded into it, the key marked not extractable.

#include <string>

namespace testsupport {

class SoftToken {
  public:
    // The SoftHSM2 module, or empty when softhsm2 or pkcs11-tool (opensc) is not installed.
    static std::string module();
    // Why the token tests cannot run here; empty when they can.
    static std::string missing();

    SoftToken(const std::string& label, const std::string& pin);
    ~SoftToken();
    SoftToken(const SoftToken&) = delete;
    SoftToken& operator=(const SoftToken&) = delete;

    // Loads `pemWithKey` (a certificate followed by its key, as make-test-certs writes it).
    void load(const std::string& pemWithKey, const std::string& id);
    // Only a certificate, without a key (an authority's, as tokens carry beside their own).
    void loadCertificate(const std::string& pem, const std::string& id);
    // Adds PKCS#11 flags (CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED...) to what the token says
    // of its PIN, as a real token does after wrong PINs (SoftHSM2 never locks by itself).
    void addPinFlags(unsigned long flags);
    // The token's files taken away: the token is gone as if pulled out.
    void remove();
    // The files put back: the same token plugged in again.
    void plugBack();
    // pkcs11-tool's listing of the token's objects, after a login.
    std::string objects() const;
    // Runs pkcs11-tool on the token with `args`; answers its exit status and output.
    int tool(const std::string& args, std::string* output = nullptr) const;

    const std::string label, pin;

  private:
    std::string dir_;
};

// A folder of the build tree for one test, empty.
std::string scratchFolder(const std::string& name);

// A certificate of the test authority valid from a month ago for a year, written as
// `folder`/NAME.pem with its key; answers the file.
std::string makeTokenCertificate(const std::string& folder, const std::string& name,
                                 const std::string& serial);

// The client set to a token "Token Contabil" made for the test: an empty certificate folder
// (`folder`), the SoftHSM2 module in TARVELO_PKCS11_MODULE and the PIN in TARVELO_PKCS11_PIN.
struct TokenOnlyStore {
    static constexpr const char* kPin = "246810";
    TokenOnlyStore();
    ~TokenOnlyStore();
    const std::string folder;
    SoftToken token;
};

}  // namespace testsupport

// Skips the test when SoftHSM2 is not installed (CI installs it: tools/install-deps).
#define SKIP_WITHOUT_SOFTHSM()                                                       \
    do {                                                                             \
        if (const std::string why = testsupport::SoftToken::missing(); !why.empty()) \
            GTEST_SKIP() << why;                                                     \
    } while (0)
