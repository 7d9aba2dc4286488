#pragma once
// Certificates on PKCS#11 tokens (USB tokens, smart cards): every certificate with a key on every
// token that the modules of TARVELO_PKCS11_MODULE show (paths separated by ':') is a candidate
// beside the folder's files. The private key stays on the token: the handshake signs there, through
// libp11, once the token is logged in with its PIN. A token is logged in once per process; a
// refused PIN is never tried again on its own (three wrong PINs lock a token).

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/certs/cert_store.h"

namespace platform::certs {

// A fault of a token or of its module; the text says which token and what to do.
class TokenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The token was pulled out: every further request would fail alike, so a run ends here.
class TokenGone : public TokenError {
  public:
    using TokenError::TokenError;
};

// What the PIN is asked for: the token's label and, after a refused PIN, the refusal's text.
struct PinRequest {
    std::string tokenLabel;
    std::string refusal;
};

// What a person is asked: the token by its label, and the refusal of the PIN tried before.
std::string pinPromptText(const PinRequest& request);

// Answers a token's PIN, or nothing when none is given (the user cancelled).
using PinSource = std::function<std::optional<std::string>(const PinRequest&)>;

// The PIN source of the process. `asksUser`: it asks a person, who may try again after a refused
// PIN; otherwise a refused PIN is not tried again. The default reads the environment.
void setPinSource(PinSource source, bool asksUser);

// TARVELO_PKCS11_PIN, else the first line of the file named by TARVELO_PKCS11_PIN_FILE, which is
// refused when its group or others may read it; none of them: nothing.
std::optional<std::string> pinFromEnvironment(const PinRequest& request);

// The token certificates of the modules of `modules` (':'-separated paths): those whose ID is a
// key's the token shows before its login, or all when it shows none then. A module that cannot
// be loaded raises TokenError.
std::vector<Candidate> tokenCandidates(const std::string& modules);

// TARVELO_PKCS11_MODULE, or empty.
std::string configuredModules();

// The key of a candidate for the handshake: a file's own, or the token's after its login (the
// PIN asked once). Raises TokenGone when the token is no longer there and TokenError when it is
// locked, the PIN is refused or missing, or the certificate has no private key on the token.
std::shared_ptr<EVP_PKEY> privateKeyOf(const Candidate& candidate);

// The label of a token found pulled out and not seen again since; empty when none is missing.
// While one is, its module is started anew at each asking for certificates, since many modules
// see a token plugged in again only then; the token's PIN is asked again once it is back.
std::string missingTokenLabel();

// Lets go of every module and login; no candidate or key handed out before may be used
// afterwards, so kept connections go first (platform::http::forgetConnections). For tests, which
// give each test a token of its own.
void forgetTokens();

// The line of a refused PIN from what the token says of its PIN after the refusal.
std::string wrongPinText(const std::string& label, bool countLow, bool finalTry, bool locked);
std::string lockedText(const std::string& label);
std::string goneText(const std::string& label);

}  // namespace platform::certs
