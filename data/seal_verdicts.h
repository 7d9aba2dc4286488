#pragma once
// The verdicts on ANAF's seal of the stored messages (tarvelo.sigilii_mesaje): the last one of
// each way of checking (offline by Tarvelo, online by ANAF), and the operator's mark "verificat
// manual" on an invoice whose seal failed (tarvelo.sigilii_verificate_manual). The verdicts are
// the texts the programs print: "valid", "valid-lant-neverificat", "invalid", "absent".

#include <optional>
#include <string>
#include <vector>

namespace platform::pg {
class Connection;
}

namespace data {

inline constexpr const char* kSealOffline = "offline";
inline constexpr const char* kSealOnline = "online";

struct SealVerdict {
    std::string dataCreare, id;
    std::string verdict, reason;
    std::string mode;  // kSealOffline or kSealOnline
};

// What the import goes by: the message's latest verdict of either way and the operator's mark.
struct SealState {
    std::string verdict, reason, mode;
    std::string checkedBy;  // the operator who marked it "verificat manual"; empty without a mark
    std::string checkedAt;  // when, as the database writes it
};

class SealVerdicts {
  public:
    explicit SealVerdicts(platform::pg::Connection& connection) : connection_(connection) {}

    // Keeps each as its message's verdict of that way, replacing the one before; one statement.
    void store(const std::vector<SealVerdict>& verdicts);
    // Nothing when the message was never checked.
    std::optional<SealState> of(const std::string& dataCreare, const std::string& id);
    // The operator's word that the invoice was checked by hand; a second mark replaces the first.
    void markManual(const std::string& dataCreare, const std::string& id,
                    const std::string& operatorName);

  private:
    platform::pg::Connection& connection_;
};

}  // namespace data
