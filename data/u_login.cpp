/*
 * Carries out the login steps, each reading or writing the TdmCon globals.
 * fillGlobalsFromCommandLine must run before configureErpConnection, which copies server, database
 * and port into the ERP settings, and both must run before any statement on conQor. Each check
 * then opens one shared query, reads one value and closes the query again.
 */
#include "data/u_login.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "data/u_dmCon.h"

namespace data {

int toInteger(const std::string& text) {
    // Leading and trailing blanks are accepted, as the platform's conversion does.
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // One leading '+' is skipped because from_chars accepts only '-': "  +8080 " gives 8080, while
    // "++5" is refused.
    if (begin < end && text[begin] == '+') ++begin;
    int value = 0;
    const char* first = text.data() + begin;
    const char* last = text.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // Empty or blank text, a value beyond int and trailing characters such as "8080x" all raise,
    // and the message quotes the text with its blanks.
    if (begin == end || ec != std::errc() || ptr != last)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return value;
}

void fillGlobalsFromCommandLine(TdmCon& dm, const std::vector<std::string>& args) {
    // Values are taken by position only when there are exactly five; four or six values give all
    // defaults.
    if (args.size() == 5) {
        dm.glServer = args[0];
        dm.glDataBase = args[1];
        dm.glPort = toInteger(args[2]);
        dm.glUser = args[3];
        dm.glUserP = args[4];
    } else {
        dm.glServer = kDefaultDbServer;
        dm.glDataBase = kDefaultDatabase;
        dm.glPort = kDefaultPort;
        dm.glUser = kDefaultOperator;
        dm.glUserP = defaultOperatorPassword();
    }
}

void configureErpConnection(TdmCon& dm) {
    auto& s = dm.conQor.settings();
    s.host = dm.glServer;
    s.database = dm.glDataBase;
    s.port = dm.glPort;
}

void checkOperator(TdmCon& dm) {
    // Closing before setting the parameters and again after reading leaves the query closed
    // between calls.
    dm.dsEmitent.close();
    dm.dsEmitent.setParam("pEmitent", dm.glUser);
    dm.dsEmitent.setParam("pParola", dm.glUserP);
    dm.dsEmitent.open();
    const bool found = !dm.dsEmitent.isEmpty();
    dm.dsEmitent.close();
    if (!found) throw std::runtime_error(kLoginRefused);
}

void readTaxpayerServiceAddress(TdmCon& dm) {
    try {
        dm.dsServiciiWebAnaf.open();
        dm.glUrlAnafContribuabili =
            dm.dsServiciiWebAnaf.isEmpty()
                ? std::string()
                : dm.dsServiciiWebAnaf.field("base_url_serviciu_web").asString();
    } catch (...) {
        // The central connection is released on failure too, and then the error is passed on.
        dm.releaseCentral(dm.dsServiciiWebAnaf);
        throw;
    }
    dm.releaseCentral(dm.dsServiciiWebAnaf);
}

void readCompanyCode(TdmCon& dm) {
    dm.dsEu.open();
    dm.glEuCuiNum = dm.dsEu.isEmpty() ? std::string() : dm.dsEu.field("cod_cci_num").asString();
    dm.dsEu.close();
}

bool readAccessMode(TdmCon& dm) {
    dm.dsOauth2Emitent.close();
    dm.dsOauth2Emitent.setParam("pEmitent", dm.glUser);
    dm.dsOauth2Emitent.setParam("pServiciu", std::string("eFact"));
    dm.dsOauth2Emitent.open();
    // Any eFact mapping turns on OAuth mode, even one whose client row is missing, because the
    // join is outer.
    dm.glUseAnafAPI = !dm.dsOauth2Emitent.isEmpty();
    dm.dsOauth2Emitent.close();
    return dm.glUseAnafAPI;
}

}  // namespace data
