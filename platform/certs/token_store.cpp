#include "platform/certs/token_store.h"

#include <dlfcn.h>
#include <libp11.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace platform::certs {
namespace {

// A loaded module: libp11's view for the keys, and the module's own function list for the quick
// questions libp11 does not ask (is the token still there, what does it say of its PIN).
struct Module {
    std::string path;
    void* library = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slots = nullptr;
    unsigned slotCount = 0;
    bool anyToken = false;
    std::set<std::string> initializedTokens;  // the serials of the tokens it showed when read
    std::map<std::string, std::string> gone;  // serial to label of its tokens found pulled out
    bool handedOut = false;                   // a certificate of it went out, so maybe its key too

    ~Module() {
        if (slots) PKCS11_release_all_slots(ctx, slots, slotCount);
        if (ctx) {
            PKCS11_CTX_unload(ctx);
            PKCS11_CTX_free(ctx);
        }
        if (library) dlclose(library);
    }
};

struct TokenState {
    bool loggedIn = false;
    std::string refusal;  // the refused PIN's line: not tried again without a person
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Module>> modules;
    // Modules read again after a token was pulled out, whose certificates and keys may still be
    // held (by a connection, or a handshake under way): stopped, never unloaded, so that what
    // is held fails cleanly instead of pointing nowhere.
    std::vector<std::unique_ptr<Module>> retired;
    std::map<std::pair<const Module*, CK_SLOT_ID>, TokenState> states;
    PinSource pinSource = pinFromEnvironment;
    bool asksUser = false;
};

// Never destroyed: at exit, keys still held by kept connections may be freed after it, and they
// call into their module.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

std::string quoted(const std::string& label) { return "\"" + label + "\""; }

std::string trimmed(const unsigned char* text, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// The PKCS#11 return value behind libp11's last error, 0 when there is none.
unsigned long lastCkr() {
    unsigned long found = 0;
    while (const unsigned long e = ERR_get_error())
        if (static_cast<int>(ERR_GET_LIB(e)) == ERR_get_CKR_code()) found = ERR_GET_REASON(e);
    return found;
}

std::vector<std::string> splitModules(const std::string& modules) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= modules.size()) {
        auto end = modules.find(':', start);
        if (end == std::string::npos) end = modules.size();
        if (end > start) out.push_back(modules.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<CK_SLOT_ID> slotsWithToken(const Module& m) {
    CK_ULONG count = 0;
    if (m.functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> ids(count);
    if (m.functions->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) return {};
    ids.resize(count);
    return ids;
}

// An RSA key of a token signs through OpenSSL's legacy RSA method: left alone, OpenSSL pads for
// RSA-PSS itself and asks the token for a raw RSA operation, which many cards refuse. libp11's
// key methods ask the token for RSA-PSS (and PKCS#1) signatures instead. They apply only to keys
// of tokens; the folder's keys go through OpenSSL's providers as before.
void signOnTokensWithTheirMechanisms() {
    static std::once_flag once;
    std::call_once(once, [] {
        EVP_PKEY_METHOD* method = nullptr;
        const int* nids = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (PKCS11_pkey_meths(nullptr, &method, &nids, EVP_PKEY_RSA) == 1 && method)
            EVP_PKEY_meth_add0(method);
#pragma GCC diagnostic pop
    });
}

std::unique_ptr<Module> loadModule(const std::string& path) {
    signOnTokensWithTheirMechanisms();
    auto m = std::make_unique<Module>();
    m->path = path;
    m->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto fail = [&](const std::string& why) {
        return TokenError("Modulul PKCS#11 " + path + " nu poate fi incarcat: " + why);
    };
    if (!m->library) {
        const char* why = dlerror();
        throw fail(why ? why : "biblioteca nu poate fi deschisa");
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m->library, "C_GetFunctionList"));
    if (!getList || getList(&m->functions) != CKR_OK || !m->functions)
        throw fail("nu este un modul PKCS#11 (lipseste C_GetFunctionList)");
    m->ctx = PKCS11_CTX_new();
    ERR_clear_error();
    if (!m->ctx || PKCS11_CTX_load(m->ctx, path.c_str()) != 0) {
        const unsigned long ckr = lastCkr();
        throw fail(ckr ? "modulul nu porneste (cod PKCS#11 " + std::to_string(ckr) + ")"
                       : "modulul nu porneste");
    }
    if (PKCS11_enumerate_slots(m->ctx, &m->slots, &m->slotCount) != 0) {
        ERR_clear_error();
        throw fail("lista cititoarelor nu poate fi citita");
    }
    for (unsigned i = 0; i < m->slotCount; ++i) {
        const PKCS11_TOKEN* token = m->slots[i].token;
        if (!token) continue;
        m->anyToken = true;
        if (token->initialized) m->initializedTokens.insert(token->serialnr ? token->serialnr : "");
    }
    return m;
}

// Many modules see a token plugged in again only once started anew (C_Finalize, C_Initialize).
// After one of its tokens was found pulled out, a module is started anew each time it is asked
// for certificates, until it shows a token again.
std::unique_ptr<Module> startedAnew(Registry& r, std::unique_ptr<Module> old) {
    std::erase_if(r.states, [&](const auto& s) { return s.first.first == old.get(); });
    auto gone = std::move(old->gone);
    const std::string path = old->path;
    if (old->handedOut) {
        old->functions->C_Finalize(nullptr);
        r.retired.push_back(std::move(old));
    } else {
        old.reset();
    }
    auto fresh = loadModule(path);
    if (fresh->initializedTokens.empty()) fresh->gone = std::move(gone);
    return fresh;
}

Module& moduleAt(Registry& r, const std::string& path) {
    auto it = r.modules.find(path);
    if (it != r.modules.end() && !it->second->gone.empty()) {
        // out of the list first: a module that fails to start again is read anew next time
        auto old = std::move(it->second);
        r.modules.erase(it);
        return *r.modules.emplace(path, startedAnew(r, std::move(old))).first->second;
    }
    // A module read before any token was plugged in is read again once one is: nothing of it is
    // in use yet.
    if (it != r.modules.end() && !it->second->anyToken && !slotsWithToken(*it->second).empty()) {
        std::erase_if(r.states, [&](const auto& s) { return s.first.first == it->second.get(); });
        r.modules.erase(it);
        it = r.modules.end();
    }
    if (it == r.modules.end()) it = r.modules.emplace(path, loadModule(path)).first;
    return *it->second;
}

}  // namespace

struct TokenObject {
    Module* module = nullptr;
    PKCS11_SLOT* slot = nullptr;
    PKCS11_CERT* cert = nullptr;
    CK_SLOT_ID slotId = 0;
    std::string label;
    std::string tokenSerial;
    std::string certSerial;
    std::shared_ptr<EVP_PKEY> key;  // signs on the token; found after the login
};

namespace {

// The token still answers in its slot, and is the same one.
bool stillConnected(const TokenObject& t) {
    const auto ids = slotsWithToken(*t.module);
    if (std::find(ids.begin(), ids.end(), t.slotId) == ids.end()) return false;
    CK_TOKEN_INFO info{};
    if (t.module->functions->C_GetTokenInfo(t.slotId, &info) != CKR_OK) return false;
    return trimmed(info.serialNumber, sizeof info.serialNumber) == t.tokenSerial;
}

// Raises TokenGone, and has the module look for the token again at the next asking.
[[noreturn]] void tokenGone(const TokenObject& t) {
    t.module->gone.emplace(t.tokenSerial, t.label);
    throw TokenGone(goneText(t.label));
}

CK_FLAGS tokenFlags(const TokenObject& t) {
    CK_TOKEN_INFO info{};
    if (t.module->functions->C_GetTokenInfo(t.slotId, &info) != CKR_OK) return 0;
    return info.flags;
}

void logIn(Registry& r, TokenObject& t, TokenState& state) {
    const CK_FLAGS flags = tokenFlags(t);
    if (flags & CKF_USER_PIN_LOCKED) throw TokenError(lockedText(t.label));
    int already = 0;
    if (!(flags & CKF_LOGIN_REQUIRED) ||
        (PKCS11_is_logged_in(t.slot, 0, &already) == 0 && already)) {
        state.loggedIn = true;
        return;
    }
    if (!state.refusal.empty() && !r.asksUser) throw TokenError(state.refusal);
    std::optional<std::string> pin = r.pinSource(PinRequest{t.label, state.refusal});
    if (!pin)
        throw TokenError(r.asksUser
                             ? "PIN-ul tokenului " + quoted(t.label) + " nu a fost introdus"
                             : "Tokenul " + quoted(t.label) +
                                   " cere PIN-ul: dati-l in TARVELO_PKCS11_PIN sau intr-un fisier "
                                   "numit de TARVELO_PKCS11_PIN_FILE");
    ERR_clear_error();
    const int rc = PKCS11_login(t.slot, 0, pin->c_str());
    OPENSSL_cleanse(pin->data(), pin->size());
    if (rc == 0) {
        state.loggedIn = true;
        state.refusal.clear();
        return;
    }
    const unsigned long ckr = lastCkr();
    if (ckr == CKR_PIN_INCORRECT || ckr == CKR_PIN_INVALID || ckr == CKR_PIN_LEN_RANGE) {
        const CK_FLAGS after = tokenFlags(t);
        state.refusal = wrongPinText(t.label, after & CKF_USER_PIN_COUNT_LOW,
                                     after & CKF_USER_PIN_FINAL_TRY, after & CKF_USER_PIN_LOCKED);
        throw TokenError(state.refusal);
    }
    if (ckr == CKR_PIN_LOCKED) {
        state.refusal = lockedText(t.label);
        throw TokenError(state.refusal);
    }
    if (!stillConnected(t)) tokenGone(t);
    throw TokenError("Tokenul " + quoted(t.label) + " a refuzat autentificarea (cod PKCS#11 " +
                     std::to_string(ckr) + ")");
}

// The IDs of the keys a token shows before its login: a key pair's certificate shares its ID.
// Empty when it shows none, as some cards do until the PIN is given.
std::set<std::string> keyIds(PKCS11_TOKEN* token) {
    std::set<std::string> ids;
    PKCS11_KEY* keys = nullptr;
    unsigned count = 0;
    if (PKCS11_enumerate_public_keys(token, &keys, &count) == 0)
        for (unsigned i = 0; i < count; ++i)
            ids.emplace(reinterpret_cast<const char*>(keys[i].id), keys[i].id_len);
    if (PKCS11_enumerate_keys(token, &keys, &count) == 0)
        for (unsigned i = 0; i < count; ++i)
            ids.emplace(reinterpret_cast<const char*>(keys[i].id), keys[i].id_len);
    ERR_clear_error();
    return ids;
}

}  // namespace

std::string pinPromptText(const PinRequest& request) {
    std::string text = "Introduceti PIN-ul tokenului " + quoted(request.tokenLabel) + ":";
    if (!request.refusal.empty()) text = request.refusal + "\n\n" + text;
    return text;
}

void setPinSource(PinSource source, bool asksUser) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.asksUser = source && asksUser;
    r.pinSource = source ? std::move(source) : PinSource(pinFromEnvironment);
}

std::optional<std::string> pinFromEnvironment(const PinRequest&) {
    if (const char* pin = std::getenv("TARVELO_PKCS11_PIN"); pin && *pin) return std::string(pin);
    const char* file = std::getenv("TARVELO_PKCS11_PIN_FILE");
    if (!file || !*file) return std::nullopt;
    struct stat st {};
    if (stat(file, &st) != 0)
        throw TokenError(std::string("Fisierul cu PIN-ul tokenului ") + file + " nu exista");
    if (st.st_mode & (S_IRGRP | S_IROTH))
        throw TokenError(std::string("Fisierul cu PIN-ul tokenului ") + file +
                         " poate fi citit si de alti utilizatori; lasati-l doar proprietarului "
                         "(chmod 600)");
    std::ifstream in(file);
    std::string pin;
    std::getline(in, pin);
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    if (!in && pin.empty())
        throw TokenError(std::string("Fisierul cu PIN-ul tokenului ") + file +
                         " nu poate fi citit");
    return pin;
}

std::string configuredModules() {
    const char* modules = std::getenv("TARVELO_PKCS11_MODULE");
    return modules ? modules : "";
}

std::vector<Candidate> tokenCandidates(const std::string& modules) {
    std::vector<Candidate> out;
    const auto paths = splitModules(modules);
    if (paths.empty()) return out;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& path : paths) {
        Module& m = moduleAt(r, path);
        for (unsigned i = 0; i < m.slotCount; ++i) {
            PKCS11_SLOT* slot = &m.slots[i];
            if (!slot->token || !slot->token->initialized) continue;
            PKCS11_CERT* certs = nullptr;
            unsigned count = 0;
            if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) {
                ERR_clear_error();
                continue;
            }
            const auto withKey = keyIds(slot->token);
            for (unsigned k = 0; k < count; ++k) {
                X509* x509 = certs[k].x509;
                if (!x509) continue;
                // an authority's certificate kept on the token beside the key pairs' own
                if (!withKey.empty() &&
                    !withKey.count(
                        std::string(reinterpret_cast<const char*>(certs[k].id), certs[k].id_len)))
                    continue;
                auto object = std::make_shared<TokenObject>();
                m.handedOut = true;
                object->module = &m;
                object->slot = slot;
                object->cert = &certs[k];
                object->slotId = PKCS11_get_slotid_from_slot(slot);
                object->label = slot->token->label ? slot->token->label : "";
                object->tokenSerial = slot->token->serialnr ? slot->token->serialnr : "";
                object->certSerial = serialHex(x509);
                Candidate c;
                c.serialNumber = object->certSerial;
                c.validFrom = toTimePoint(X509_get0_notBefore(x509));
                c.validTo = toTimePoint(X509_get0_notAfter(x509));
                X509_up_ref(x509);
                c.certificate = std::shared_ptr<X509>(x509, X509_free);
                c.tokenLabel = object->label;
                c.location = "tokenul " + quoted(object->label) + " (" + path + ")";
                c.token = std::move(object);
                out.push_back(std::move(c));
            }
        }
    }
    return out;
}

std::shared_ptr<EVP_PKEY> privateKeyOf(const Candidate& candidate) {
    if (!candidate.token) return candidate.key;
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    TokenObject& t = *candidate.token;
    if (!stillConnected(t)) tokenGone(t);
    TokenState& state = r.states[{t.module, t.slotId}];
    if (!state.loggedIn) logIn(r, t, state);
    if (!t.key) {
        ERR_clear_error();
        PKCS11_KEY* key = PKCS11_find_key(t.cert);
        EVP_PKEY* pkey = key ? PKCS11_get_private_key(key) : nullptr;
        ERR_clear_error();
        if (!pkey) {
            if (!stillConnected(t)) tokenGone(t);
            throw TokenError("Tokenul " + quoted(t.label) +
                             " nu are cheia privata a certificatului " + t.certSerial);
        }
        t.key = std::shared_ptr<EVP_PKEY>(pkey, EVP_PKEY_free);
    }
    return t.key;
}

std::string missingTokenLabel() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [path, module] : r.modules)
        if (!module->gone.empty()) return module->gone.begin()->second;
    return {};
}

void forgetTokens() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.states.clear();
    // the modules in use first: a retired one stopping afterwards stops nothing of theirs
    r.modules.clear();
    r.retired.clear();
}

std::string wrongPinText(const std::string& label, bool countLow, bool finalTry, bool locked) {
    std::string text = "PIN gresit pentru tokenul " + quoted(label);
    if (locked)
        text += ": tokenul s-a blocat";
    else if (finalTry)
        text += ": a mai ramas o singura incercare pana la blocarea tokenului";
    else if (countLow)
        text += ": au mai ramas putine incercari pana la blocarea tokenului";
    return text + ". PIN-ul nu a fost incercat din nou.";
}

std::string lockedText(const std::string& label) {
    return "Tokenul " + quoted(label) +
           " este blocat (PIN gresit de prea multe ori): deblocati-l cu programul furnizorului";
}

std::string goneText(const std::string& label) {
    return "Tokenul " + quoted(label) + " nu mai este conectat";
}

}  // namespace platform::certs
