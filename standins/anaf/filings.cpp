/*
 * Keeps in memory what clients filed, with one mutex per book. UploadBook hands out rising upload
 * indexes and stores uploads by index. TransportBook parses e-Transport declaration XML, checks it
 * against the UIT codes it has issued, and records each accepted declaration under a new index. A
 * UIT goes from unknown to active on a first notification, to confirmed on a confirmation and to
 * deleted on a deletion, while corrections and vehicle changes leave its state unchanged. A
 * refused declaration only returns error texts and touches neither the counter nor the UIT map,
 * and reset empties the stores but keeps the counters running.
 */
#include "filings.h"

#include "xml_util.h"

namespace standin {

// Returns the value before incrementing, so the first call gives "5100000001". The counter
// survives reset, so an index is not handed out twice in one run.
std::string UploadBook::nextIndex() {
    std::lock_guard lock(mutex_);
    return std::to_string(next_++);
}

void UploadBook::put(const Upload& upload) {
    std::lock_guard lock(mutex_);
    // Overwrites any upload already stored under the same index, so putting it again updates its
    // state.
    uploads_[upload.index] = upload;
}

// Returns a copy, so the caller holds nothing inside the map once the lock is released.
std::optional<Upload> UploadBook::find(const std::string& index) const {
    std::lock_guard lock(mutex_);
    const auto found = uploads_.find(index);
    if (found == uploads_.end()) return std::nullopt;
    return found->second;
}

void UploadBook::reset() {
    std::lock_guard lock(mutex_);
    uploads_.clear();
}

// Called only with mutex_ held, from file and fileAccepted, and before they increment next_, so
// the code is seeded from the index the declaration is about to get.
std::string TransportBook::newUit() {
    // 16 characters without the look-alikes 0/O and 1/I, different for every declaration.
    static const char* const alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Multiplying spreads consecutive counter values across all 64 bits before the per-character
    // mixing below.
    std::uint64_t x = next_ * 0x9E3779B97F4A7C15ULL;
    std::string uit;
    for (int i = 0; i < 16; ++i) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ULL;
        // The alphabet has exactly 32 characters, so the remainder of the shifted state always
        // picks a valid one.
        uit += alphabet[(x >> 32) % 32];
    }
    return uit;
}

// Parsing, the root check and the codDeclarant check use no shared state, so they run before the
// lock is taken.
std::vector<std::string> TransportBook::file(const std::string& xml, const std::string& cif,
                                             std::int64_t now, Declaration& filed) {
    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !doc.document_element())
        return {"Fisierul transmis nu este un XML valid: " + std::string(parsed.description())};
    const auto root = doc.document_element();
    if (std::strcmp(localName(root.name()), "eTransport") != 0)
        return {"Elementul radacina trebuie sa fie eTransport, nu " +
                std::string(localName(root.name()))};
    const std::string declarant = root.attribute("codDeclarant").value();
    // A missing codDeclarant reads as an empty value, so such a declaration is refused whenever
    // the request carries a CIF.
    if (declarant != cif)
        return {"codDeclarant=" + declarant + " difera de CIF-ul din cerere=" + cif};

    // Held to the end, so the UIT lookup, the new index and both map updates happen as one step
    // for concurrent filings.
    std::lock_guard lock(mutex_);
    // A UIT never filed reads as unknown without adding an entry to uits_.
    const auto uitState = [&](const std::string& uit) {
        const auto found = uits_.find(uit);
        return found == uits_.end() ? UitState::unknown : found->second;
    };
    Declaration d;
    d.cif = cif;
    d.createdAt = now;
    d.stare = "ok";
    if (const auto n = child(root, "notificare")) {
        d.reference = root.attribute("refDeclarant").value();
        // A correction must name an active UIT; one that was confirmed or deleted is refused.
        if (const auto correction = child(n, "corectie")) {
            d.action = "corectie";
            d.uit = correction.attribute("uit").value();
            if (uitState(d.uit) != UitState::active)
                return {"UIT-ul " + d.uit + " nu exista sau nu mai poate fi corectat"};
        } else {
            d.action = "notificare";
            d.uit = newUit();
        }
        // Missing goods do not refuse the declaration: it is still filed as "nok" with an error
        // message, and a new notification's UIT still becomes active.
        if (!child(n, "bunuriTransportate")) {
            d.stare = "nok";
            d.errors.push_back(
                {{"errorMessage",
                  "Declaratia nu contine bunuri transportate (bunuriTransportate)"}});
        }
    } else {
        // Checked in this order and the first child found wins, so a root holding both stergere
        // and confirmare is filed as stergere.
        static const char* const actions[] = {"stergere", "confirmare", "modifVehicul"};
        pugi::xml_node action;
        for (const char* a : actions)
            if ((action = child(root, a))) {
                d.action = a;
                break;
            }
        if (!action)
            return {
                "Declaratia nu contine nicio operatie (notificare, stergere, confirmare, "
                "modifVehicul)"};
        d.uit = action.attribute("uit").value();
        const UitState state = uitState(d.uit);
        // An active or a confirmed UIT passes, so a confirmed UIT can still be deleted, confirmed
        // again or given a new vehicle.
        if (state == UitState::unknown) return {"UIT-ul " + d.uit + " nu exista"};
        if (state == UitState::deleted) return {"UIT-ul " + d.uit + " a fost sters"};
        if (d.action == "modifVehicul") {
            d.vehicle = action.attribute("nrVehicul").value();
            if (d.vehicle.empty())
                return {"Numarul de inmatriculare al vehiculului (nrVehicul) lipseste"};
        }
    }
    // Reached only by accepted declarations, so refusals leave no gaps in the numbering.
    d.index = std::to_string(next_++);
    if (d.action == "notificare") uits_[d.uit] = UitState::active;
    if (d.action == "stergere") uits_[d.uit] = UitState::deleted;
    if (d.action == "confirmare") uits_[d.uit] = UitState::confirmed;
    byIndex_[d.index] = d;
    // Set only here, so on refusal the caller's Declaration keeps whatever it held.
    filed = d;
    return {};
}

Declaration TransportBook::fileAccepted(const std::string& cif, std::int64_t now, bool withUit) {
    std::lock_guard lock(mutex_);
    Declaration d;
    d.cif = cif;
    d.createdAt = now;
    d.stare = "ok";
    // Without a UIT the declaration is a correction with an empty uit and no entry in uits_.
    d.action = withUit ? "notificare" : "corectie";
    if (withUit) {
        d.uit = newUit();
        uits_[d.uit] = UitState::active;
    }
    d.index = std::to_string(next_++);
    byIndex_[d.index] = d;
    return d;
}

std::optional<Declaration> TransportBook::find(const std::string& index) const {
    std::lock_guard lock(mutex_);
    const auto found = byIndex_.find(index);
    if (found == byIndex_.end()) return std::nullopt;
    return found->second;
}

std::vector<Declaration> TransportBook::since(const std::string& cif, std::int64_t from) const {
    std::lock_guard lock(mutex_);
    std::vector<Declaration> out;
    // Scans every declaration. The results follow the map's string order of indexes, which matches
    // filing order while the indexes keep the same number of digits.
    for (const auto& [index, d] : byIndex_)
        if (d.cif == cif && d.createdAt >= from) out.push_back(d);
    return out;
}

// next_ is kept, so indexes after a reset do not repeat earlier ones.
void TransportBook::reset() {
    std::lock_guard lock(mutex_);
    byIndex_.clear();
    uits_.clear();
}

}  // namespace standin
