// The services around ANAF: the two public time services and the taxpayer-information service
// ("contribuabili", ANAF's PlatitorTvaRest v9). The time services answer the stand-in's local
// time (its TZ) whatever zone is asked, so that a client on the same machine agrees with them.

#include <ctime>

#include "clock.h"
#include "documents.h"
#include "http_util.h"
#include "standin.h"

namespace standin {
namespace {

using nlohmann::ordered_json;

// One instant, read once: local and UTC broken-down times of the same whole second, the seconds
// since the epoch, and the microseconds past it.
struct Now {
    std::tm local{}, utc{};
    std::int64_t seconds = 0;
    long micros = 0;
};

// For 1,500,000 µs since the epoch, seconds is 1 and micros is 500000. localtime_r follows the
// process's TZ.
Now nowParts(const Clock& clock) {
    Now n;
    const auto point = clock.nowPoint();
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(point.time_since_epoch()).count();
    n.seconds = us / 1000000;
    n.micros = static_cast<long>(us % 1000000);
    const auto t = static_cast<std::time_t>(n.seconds);
    localtime_r(&t, &n.local);
    gmtime_r(&t, &n.utc);
    return n;
}

// strftime returns 0 when the text would not fit in 64 bytes, and the result is then an empty
// string.
std::string format(const std::tm& tm, const char* pattern) {
    char buf[64];
    return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

// Formats an offset in seconds as ±HH:MM and drops leftover seconds: 10800 gives "+03:00" and
// -12600 gives "-03:30".
std::string offsetText(long seconds) {
    char buf[48];
    const long a = seconds < 0 ? -seconds : seconds;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", seconds < 0 ? '-' : '+', a / 3600,
                  (a % 3600) / 60);
    return buf;
}

// An absent or empty timeZone gets a validation-problem body with status 400. Any other value is
// only echoed back.
void timeapi(Standin& s, Call& c) {
    const std::string zone = c.param("timeZone");
    if (zone.empty())
        return answerJson(c.res, 400,
                          {{"type", "https://tools.ietf.org/html/rfc7231#section-6.5.1"},
                           {"title", "One or more validation errors occurred."},
                           {"status", 400},
                           {"errors", {{"timeZone", {"The TimeZone field is required."}}}}});
    const Now n = nowParts(s.clock);
    char fraction[16];
    // Six digits of microseconds plus a trailing 0: 123456 becomes ".1234560".
    std::snprintf(fraction, sizeof fraction, ".%06ld0",
                  n.micros);  // seven digits, as the service writes
    answerJson(c.res, 200,
               {{"year", n.local.tm_year + 1900},
                {"month", n.local.tm_mon + 1},
                {"day", n.local.tm_mday},
                {"hour", n.local.tm_hour},
                {"minute", n.local.tm_min},
                {"seconds", n.local.tm_sec},
                {"milliSeconds", n.micros / 1000},
                {"dateTime", format(n.local, "%Y-%m-%dT%H:%M:%S") + fraction},
                {"date", format(n.local, "%m/%d/%Y")},
                {"time", format(n.local, "%H:%M")},
                {"timeZone", zone},
                {"dayOfWeek", format(n.local, "%A")},
                {"dstActive", n.local.tm_isdst > 0}});
}

void worldtimeapi(Standin& s, Call& c, const std::string& zone) {
    const Now n = nowParts(s.clock);
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06ld", n.micros);
    // tm_gmtoff already includes daylight time, so raw_offset takes off a flat hour while tm_isdst
    // is set. In summer that is 10800 - 3600 = 7200.
    const long offset = n.local.tm_gmtoff;
    const long dst = n.local.tm_isdst > 0 ? 3600 : 0;
    answerJson(c.res, 200,
               {{"abbreviation", format(n.local, "%Z")},
                {"client_ip", c.req.remote_addr},
                {"datetime", format(n.local, "%Y-%m-%dT%H:%M:%S") + fraction + offsetText(offset)},
                {"day_of_week", n.local.tm_wday},
                {"day_of_year", n.local.tm_yday + 1},
                {"dst", dst != 0},
                {"dst_from", nullptr},
                {"dst_offset", dst},
                {"dst_until", nullptr},
                {"raw_offset", offset - dst},
                {"timezone", zone},
                {"unixtime", n.seconds},
                {"utc_datetime", format(n.utc, "%Y-%m-%dT%H:%M:%S") + fraction + "+00:00"},
                {"utc_offset", offsetText(offset)},
                {"week_number", std::stoi(format(n.local, "%V"))}});
}

// Romanian tax ids carry a check digit (weights 753217532).
bool validCui(long long cui) {
    // Accepts 2 to 10 digits. The digits before the last are left-padded with zeros to nine and
    // weighted, and the check is sum * 10 % 11, with 10 becoming 0. For 19: body 000000001, sum 1
    // * 2 = 2, 20 % 11 = 9, which matches the last digit, so 19 is valid. For 10 the check is also
    // 9, against 0, so it fails.
    if (cui < 10 || cui > 9999999999LL) return false;
    const std::string digits = std::to_string(cui);
    const std::string body =
        std::string(10 - digits.size(), '0') + digits.substr(0, digits.size() - 1);
    static const int weights[] = {7, 5, 3, 2, 1, 7, 5, 3, 2};
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += (body[static_cast<std::size_t>(i)] - '0') * weights[i];
    const int check = sum * 10 % 11 % 10;
    return check == digits.back() - '0';
}

// What the registers say of a taxpayer besides its identity.
struct Registers {
    // The defaults are a VAT payer registered in e-Factura, not on VAT on collection and not
    // inactive. Known parties get exactly these.
    bool vatPayer = true, vatOnCollection = false, inactive = false, eFactura = true;
};

// Tax ids the stand-in does not know get a register status from the digits before the check
// digit, so that a test can pick a taxpayer of each kind (README.md lists some).
Registers registersOf(long long cui) {
    Registers r;
    // For 19, 19 / 10 % 5 = 1, so it is not a VAT payer. Digits 0 and 5 keep the defaults.
    switch (cui / 10 % 5) {
        case 1:
            r.vatPayer = false;
            break;
        case 2:
            r.vatOnCollection = true;
            break;
        case 3:
            r.inactive = true;
            break;
        case 4:
            r.eFactura = false;
            break;
        default:
            break;
    }
    return r;
}

// Rows are matched on auto_; code and name then fill the address and its groups.
struct County {
    const char* auto_;
    const char* code;
    const char* name;
};
const County kCounties[] = {
    {"B", "40", "MUNICIPIUL BUCUREŞTI"},
    {"BV", "8", "BRAŞOV"},
    {"CJ", "12", "CLUJ"},
    {"GL", "17", "GALAŢI"},
    {"IS", "22", "IAŞI"},
    {"MS", "26", "MUREŞ"},
    {"PH", "29", "PRAHOVA"},
    {"TM", "35", "TIMIŞ"},
};

// ANAF's answer for one taxpayer (PlatitorTvaRest v9): every group and member it sends, dates
// as yyyy-mm-dd and empty texts where a register holds nothing.
ordered_json taxpayer(const Party& p, long long cui, const std::string& date, const Registers& r) {
    // A county value such as "RO-B" loses its first three characters and gives "B". Three
    // characters or fewer give an empty code that matches no row.
    const std::string countyAuto = p.county.size() > 3 ? p.county.substr(3) : "";
    // An unmatched code keeps itself as auto_, with empty code and name, so the address reads
    // "JUD. , ...".
    County county{countyAuto.c_str(), "", ""};
    for (const County& c : kCounties)
        if (countyAuto == c.auto_) county = c;
    // "Bd. Unirii 45": the street and its number apart, as the register keeps them
    const auto blank = p.street.find_last_of(' ');
    // Only an all-digit tail counts as a number: "Str. Lunga 4A" stays whole, with no number.
    const bool numbered = blank != std::string::npos &&
                          p.street.find_first_not_of("0123456789", blank + 1) == std::string::npos;
    const std::string street = numbered ? p.street.substr(0, blank) : p.street;
    const std::string number = numbered ? p.street.substr(blank + 1) : "";
    // "SECTOR1" becomes "Sector 1 Mun. Bucureşti"; any other city is prefixed with "Mun. ".
    const std::string locality = p.city.rfind("SECTOR", 0) == 0
                                     ? "Sector " + p.city.substr(6) + " Mun. Bucureşti"
                                     : "Mun. " + p.city;
    // For the made-up party this gives "JUD. MUNICIPIUL BUCUREŞTI, Sector 1 Mun. Bucureşti, Str.
    // Necunoscuta, NR.1".
    const std::string address = std::string("JUD. ") + county.name + ", " + locality + ", " +
                                street + (number.empty() ? "" : ", NR." + number);
    // The same ten members under a one-letter prefix: "s" for the registered office and "d" for
    // the fiscal domicile.
    const auto addressGroup = [&](const char* prefix) {
        const std::string x = prefix;
        return ordered_json{{x + "denumire_Strada", street},
                            {x + "numar_Strada", number},
                            {x + "denumire_Localitate", locality},
                            {x + "cod_Localitate", ""},
                            {x + "denumire_Judet", county.name},
                            {x + "cod_Judet", county.code},
                            {x + "cod_JudetAuto", countyAuto},
                            {x + "tara", ""},
                            {x + "detalii_Adresa", ""},
                            {x + "cod_Postal", ""}};
    };
    // A non-payer gets an empty list of VAT periods, not a missing member.
    ordered_json periods = ordered_json::array();
    if (r.vatPayer)
        periods.push_back({{"data_inceput_ScpTVA", "2010-03-01"},
                           {"data_sfarsit_ScpTVA", ""},
                           {"data_anul_imp_ScpTVA", ""},
                           {"mesaj_ScpTVA", ""}});
    return {{"date_generale",
             {{"cui", cui},
              {"data", date},
              {"denumire", p.name},
              {"adresa", address},
              {"nrRegCom", p.regCom},
              {"telefon", ""},
              {"fax", ""},
              {"codPostal", ""},
              {"act", ""},
              {"stare_inregistrare", "INREGISTRAT din data 01.03.2010"},
              {"data_inregistrare", "2010-03-01"},
              {"cod_CAEN", "4690"},
              {"iban", p.iban},
              {"statusRO_e_Factura", r.eFactura},
              {"organFiscalCompetent", "Administraţia Judeţeană a Finanţelor Publice"},
              {"forma_de_proprietate", "PROPR.PRIVATA-CAPITAL PRIVAT AUTOHTON"},
              {"forma_organizare", "PERSOANA JURIDICA"},
              {"forma_juridica", "SOCIETATE COMERCIALĂ CU RĂSPUNDERE LIMITATĂ"},
              {"data_inreg_Reg_RO_e_Factura", r.eFactura ? "2024-01-01" : ""}}},
            {"inregistrare_scop_Tva", {{"scpTVA", r.vatPayer}, {"perioade_TVA", periods}}},
            {"inregistrare_RTVAI",
             {{"dataInceputTvaInc", r.vatOnCollection ? "2023-01-01" : ""},
              {"dataSfarsitTvaInc", ""},
              {"dataActualizareTvaInc", r.vatOnCollection ? "2022-12-20" : ""},
              {"dataPublicareTvaInc", r.vatOnCollection ? "2022-12-21" : ""},
              {"tipActTvaInc", r.vatOnCollection ? "Inregistrare" : ""},
              {"statusTvaIncasare", r.vatOnCollection}}},
            {"stare_inactiv",
             {{"dataInactivare", r.inactive ? "2022-06-01" : ""},
              {"dataReactivare", ""},
              {"dataPublicare", r.inactive ? "2022-06-02" : ""},
              {"dataRadiere", ""},
              {"statusInactivi", r.inactive}}},
            {"inregistrare_SplitTVA",
             {{"dataInceputSplitTVA", ""}, {"dataAnulareSplitTVA", ""}, {"statusSplitTVA", false}}},
            {"adresa_sediu_social", addressGroup("s")},
            {"adresa_domiciliu_fiscal", addressGroup("d")}};
}

// Beyond the yyyy-mm-dd shape, strptime must accept the text as %Y-%m-%d before the month and day
// checks are made.
bool isIsoDate(const std::string& s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    std::tm tm{};
    return strptime(s.c_str(), "%Y-%m-%d", &tm) != nullptr && tm.tm_mon < 12 && tm.tm_mday >= 1;
}

void contribuabili(Standin& s, Call& c) {
    const auto refuse = [&](const std::string& message) {
        answerJson(c.res, 400, {{"cod", 400}, {"message", message}});
    };
    // The non-throwing parse yields a discarded value on bad JSON. That value is not an array, so
    // it gets the same refusal as an empty list.
    const auto body = nlohmann::json::parse(c.req.body, nullptr, false);
    if (!body.is_array() || body.empty())
        return refuse(
            "Cererea trebuie sa fie o lista JSON de forma [{\"cui\": 123456, \"data\": "
            "\"AAAA-LL-ZZ\"}]");
    // More than 100 entries refuse the whole request.
    if (body.size() > 100) return refuse("Numarul maxim de CUI-uri intr-o cerere este 100");
    ordered_json found = ordered_json::array(), notFound = ordered_json::array();
    for (const auto& q : body) {
        // The service reads "cui" into a number: digits in quotes pass as well.
        const bool number = q.is_object() && q.contains("cui") &&
                            (q["cui"].is_number_integer() ||
                             (q["cui"].is_string() && isDigits(q["cui"].get<std::string>(), 18)));
        // One malformed entry refuses the whole request with 400 and drops results gathered for
        // earlier entries.
        if (!number || !q.contains("data") || !q["data"].is_string() ||
            !isIsoDate(q["data"].get<std::string>()))
            return refuse("Fiecare element trebuie sa aiba cui (numar) si data (AAAA-LL-ZZ)");
        const long long cui = q["cui"].is_string() ? std::stoll(q["cui"].get<std::string>())
                                                   : q["cui"].get<long long>();
        Party p;
        // The order of lookup: a party known for the mailbox's CIF answers with default registers.
        // Otherwise a valid check digit yields a made-up SRL whose registers come from its digits.
        // Otherwise the id goes to notFound.
        if (knownParty(std::to_string(cui), s.mailbox.cif(), p)) {
            found.push_back(taxpayer(p, cui, q["data"].get<std::string>(), Registers{}));
        } else if (validCui(cui)) {
            p = {"Contribuabil " + std::to_string(cui) + " SRL",
                 std::to_string(cui),
                 "RO",
                 "SECTOR1",
                 "RO-B",
                 "Str. Necunoscuta 1",
                 "J40/1/2000",
                 ""};
            found.push_back(taxpayer(p, cui, q["data"].get<std::string>(), registersOf(cui)));
        } else {
            // A quoted id loses its leading zeros here: "0010" is listed as 10.
            notFound.push_back(cui);
        }
    }
    // The answer is 200 with cod 200 even when every id is in notFound.
    answerJson(c.res, 200,
               {{"cod", 200}, {"message", "SUCCESS"}, {"found", found}, {"notFound", notFound}});
}

}  // namespace

bool serveServices(Standin& s, Call& c) {
    // Each branch returns true once role and path match, whatever the method. So a wrong method
    // gets that service's own 405 body instead of falling through.
    if (c.role == "timeapi" && c.path == "/api/Time/current/zone") {
        if (c.req.method == "GET")
            timeapi(s, c);
        else
            answerJson(c.res, 405, {{"status", 405}, {"title", "Method Not Allowed"}});
        return true;
    }
    if (c.role == "worldtimeapi" && c.path.rfind("/api/timezone/", 0) == 0) {
        // 14 is the length of "/api/timezone/", so "/api/timezone/Europe/Bucharest" leaves
        // "Europe/Bucharest".
        const std::string zone = c.path.substr(14);
        if (zone == "Europe/Bucharest")
            worldtimeapi(s, c, zone);
        else
            answerJson(c.res, 404, {{"error", "unknown location"}});
        return true;
    }
    if (c.role == "contribuabili" && c.path == "/api/PlatitorTvaRest/v9/tva") {
        if (c.req.method == "POST")
            contribuabili(s, c);
        else
            answerJson(c.res, 405, {{"cod", 405}, {"message", "Metoda permisa: POST"}});
        return true;
    }
    return false;
}

}  // namespace standin
