/*
 * Turns the words after "etransport" into a Command, calls the matching e-Transport operation of
 * the ANAF client in its API or non-API form, and prints the reply and then a journal row or a
 * count. parse is the only checker of arguments. checkEtransportArguments runs it alone, so
 * arguments can be judged without database or network. runEtransportCommand runs it first and
 * returns kEtranspExitBadArgs before anything is sent. Argument errors travel as BadArguments and
 * become messages only at those two entry points. After a 200 reply, etransportAnswerRefused still
 * chooses between the ok and failed exit codes.
 */
#include "cli/anaf_etransport_commands.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>

#include "anaf/u_fProcAnaf.h"
#include "data/u_dmCon.h"
#include "data/u_dmProcAnaf.h"
#include "platform/json/bounded_parse.h"
#include "platform/memtable/mem_table.h"

namespace cli {
namespace {

using platform::pg::Date;
using platform::time::LocalDateTime;

// Thrown by every argument check here. It is caught in checkEtransportArguments and
// runEtransportCommand, and inside readDateTime, which swallows readDate's message to give its
// own.
struct BadArguments {
    std::string message;
};

// Whole-string decimal int: empty text, trailing characters or an out-of-range value give nullopt,
// so "12x" is refused while "-3" gives -3; callers check their own ranges.
std::optional<int> integer(const std::string& text) {
    int value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// The regex checks only the 4-2-2 digit shape. Values it lets through, such as month 13, are left
// to d.ok(), and both cases end in the same message.
Date readDate(const std::string& text) {
    static const std::regex shape(R"((\d{4})-(\d{2})-(\d{2}))");
    std::smatch m;
    if (std::regex_match(text, m, shape)) {
        const Date d =
            platform::pg::makeDate(std::stoi(m[1]), static_cast<unsigned>(std::stoi(m[2])),
                                   static_cast<unsigned>(std::stoi(m[3])));
        if (d.ok()) return d;
    }
    throw BadArguments{"Data '" + text + "' nu este o data valida (AAAA-LL-ZZ)."};
}

// 2025-03-05T14:27:00, with up to six digits of fraction (a journal row's time to the
// microsecond).
LocalDateTime readDateTime(const std::string& text) {
    using namespace std::chrono;
    static const std::regex shape(R"((\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?)");
    std::smatch m;
    if (std::regex_match(text, m, shape)) {
        try {
            const Date d = readDate(m[1]);
            const int h = std::stoi(m[2]), mi = std::stoi(m[3]), s = std::stoi(m[4]);
            // Pads the fraction on the right to six digits, so ".5" becomes 500000 microseconds,
            // ".123456" stays as it is, and no fraction becomes "000000", which is 0.
            std::string fraction = m[5].matched ? m[5].str() : "";
            fraction.resize(6, '0');
            // The regex accepts any two digits, so the hour, minute and second bounds are checked
            // here. A failed bound or a bad date falls through to the single message below.
            if (h < 24 && mi < 60 && s < 60)
                return LocalDateTime{local_days{d}} + hours{h} + minutes{mi} + seconds{s} +
                       microseconds{std::stoi(fraction)};
        } catch (const BadArguments&) {
        }
    }
    throw BadArguments{"Data si ora '" + text +
                       "' nu se pot citi (AAAA-LL-ZZTHH:MM:SS, cel mult sase zecimale)."};
}

// The declaration key: DATE TYPE NUMBER SCV.
struct Key {
    Date date;
    std::string tip, nr;
    int scv = 0;
};

// Reads DATE TYPE NUMBER SCV from four consecutive words starting at `at`. The caller's count()
// must already guarantee that a[at + 3] exists. SCV may be any int, negatives included.
Key readKey(const std::vector<std::string>& a, size_t at) {
    Key k;
    k.date = readDate(a[at]);
    k.tip = a[at + 1];
    k.nr = a[at + 2];
    if (k.tip.empty() || k.tip.size() > 7)
        throw BadArguments{"Tipul documentului '" + k.tip + "' trebuie sa aiba 1-7 caractere."};
    if (k.nr.empty() || k.nr.size() > 15)
        throw BadArguments{"Numarul documentului '" + k.nr + "' trebuie sa aiba 1-15 caractere."};
    const auto scv = integer(a[at + 3]);
    if (!scv) throw BadArguments{"SCV-ul '" + a[at + 3] + "' nu este un numar."};
    k.scv = *scv;
    return k;
}

std::string requireUit(const std::string& uit) {
    if (uit.empty()) throw BadArguments{"UIT-ul lipseste."};
    return uit;
}

// One parsed command: what to call, ready to run.
struct Command {
    std::string name;
    Key key;
    std::string uit;
    LocalDateTime when{};  // vehicle: the change's time; status: the journal row's time
    std::string vehicle, trailer1, trailer2, note;
    bool afterAccident = false;
    std::string index;
    int days = 0;
};

// Takes the words by value because vehicle's --after-accident is erased from this copy before
// counting. The flag may therefore stand anywhere and is not counted. Any other word starting with
// "--", or this flag on another command, is refused by the loop below.
Command parse(std::vector<std::string> a) {
    if (a.empty()) throw BadArguments{"Lipseste comanda etransport."};
    Command c;
    c.name = a[0];
    if (c.name == "vehicle") {
        for (auto it = a.begin(); it != a.end();)
            if (*it == "--after-accident") {
                c.afterAccident = true;
                it = a.erase(it);
            } else {
                ++it;
            }
    }
    for (const auto& word : a)
        if (word.rfind("--", 0) == 0)
            throw BadArguments{"Optiune necunoscuta pentru etransport " + c.name + ": " + word};
    // least and most count the words after the command name. a is non-empty here, so a.size() - 1
    // cannot wrap. Example: "upload 2025-03-05 F 12 1" has five words, that is four arguments,
    // which is within 4-5.
    const auto count = [&](size_t least, size_t most) {
        if (a.size() - 1 < least || a.size() - 1 > most)
            throw BadArguments{"Numar gresit de argumente pentru etransport " + c.name + "."};
    };
    if (c.name == "upload") {
        count(4, 5);
        c.key = readKey(a, 1);
        // Six words means the optional UIT was given. Without it the upload is a notification,
        // with it a correction.
        if (a.size() == 6) c.uit = a[5];
    } else if (c.name == "delete" || c.name == "confirm") {
        count(5, 5);
        c.key = readKey(a, 1);
        c.uit = requireUit(a[5]);
    } else if (c.name == "vehicle") {
        // Key (4), UIT and DATETIME and VEHICLE make 7. The optional TRAILER1, TRAILER2 and NOTE
        // bring it to at most 10, and they are read by position.
        count(7, 10);
        c.key = readKey(a, 1);
        c.uit = requireUit(a[5]);
        c.when = readDateTime(a[6]);
        c.vehicle = a[7];
        if (c.vehicle.empty()) throw BadArguments{"Numarul vehiculului lipseste."};
        if (a.size() > 8) c.trailer1 = a[8];
        if (a.size() > 9) c.trailer2 = a[9];
        if (a.size() > 10) c.note = a[10];
        if (c.note.size() > 200) throw BadArguments{"Observatiile au cel mult 200 de caractere."};
    } else if (c.name == "status") {
        count(6, 6);
        // The index is kept as text and only checked for digits, so its length is not bounded by
        // int.
        c.index = a[1];
        if (c.index.empty() || c.index.find_first_not_of("0123456789") != std::string::npos)
            throw BadArguments{"Indexul de incarcare '" + c.index + "' nu este un numar."};
        // status puts INDEX first, so the key starts at word 2 and CAND is word 6.
        c.key = readKey(a, 2);
        c.when = readDateTime(a[6]);
    } else if (c.name == "list") {
        count(1, 1);
        const auto days = integer(a[1]);
        if (!days || *days < 1 || *days > 60)
            throw BadArguments{"Numarul de zile '" + a[1] + "' trebuie sa fie intre 1 si 60."};
        c.days = *days;
    } else {
        throw BadArguments{"Comanda etransport necunoscuta: " + c.name};
    }
    return c;
}

// A value as the row shows it: NULL empty, times as they are typed on the command line.
std::string shown(const platform::pg::Value& v) {
    if (const auto* t = std::get_if<platform::pg::Timestamp>(&v.raw())) {
        std::string text = platform::pg::formatTimestamp(*t);
        text[10] = 'T';
        return text;
    }
    return v.asString();
}

// Prints every column of the query's current record as name=value, in column order.
void printRow(std::ostream& out, const platform::pg::Query& q) {
    out << "-- anaf_e_transp_actiuni --\n";
    for (const auto& column : q.columns())
        out << column.name << "=" << shown(q.field(column.name)) << "\n";
}

void printReply(std::ostream& out, const AnafReply& reply) {
    out << "StatusCode=" << reply.statusCode << "\n"
        << "StatusText=" << reply.statusText << "\n"
        << reply.content << "\n";
}

}  // namespace

// Anything that is not a JSON object counts as refused. Errors refuses only when present, non-null
// and non-empty. ExecutionStatus is compared as text, so 0 and "0" pass while 1 or "1" refuse.
// stare refuses only for "nok". An object with none of these keys is accepted.
bool etransportAnswerRefused(const std::string& content) {
    const auto json = platform::json::parseBounded(content);
    if (json.is_discarded() || !json.is_object()) return true;
    if (const auto e = json.find("Errors"); e != json.end() && !e->is_null() && !e->empty())
        return true;
    if (const auto s = json.find("ExecutionStatus"); s != json.end()) {
        const std::string text = s->is_string() ? s->get<std::string>() : s->dump();
        if (text != "0") return true;
    }
    if (const auto s = json.find("stare"); s != json.end() && *s == "nok") return true;
    return false;
}

std::string etransportUsage() {
    return "  etransport upload DATE TYPE NUMBER SCV [UIT]\n"
           "      notification (without UIT) or correction of transport SCV of the document\n"
           "  etransport delete DATE TYPE NUMBER SCV UIT\n"
           "  etransport confirm DATE TYPE NUMBER SCV UIT\n"
           "  etransport vehicle DATE TYPE NUMBER SCV UIT DATETIME VEHICLE [TRAILER1] [TRAILER2]\n"
           "                     [NOTE] [--after-accident]\n"
           "      change of vehicle; --after-accident declares it after an accident\n"
           "  etransport status INDEX DATE TYPE NUMBER SCV CAND\n"
           "      state of an upload, written into the journal row whose time is CAND, exactly\n"
           "      as the row shows it (to the microsecond)\n"
           "  etransport list DAYS\n"
           "      the e-Transport list of the last DAYS days (1 to 60)\n"
           "  DATE is 2025-03-05; DATETIME and CAND are 2025-03-05T14:27:00[.123456].\n"
           "  After an action the journal row of anaf_e_transp_actiuni is printed.\n";
}

std::string checkEtransportArguments(const std::vector<std::string>& args) {
    try {
        parse(args);
        return {};
    } catch (const BadArguments& e) {
        return e.message;
    }
}

int runEtransportCommand(const std::vector<std::string>& args, const std::string& urlMod,
                         TfProcAnaf& anaf, TdmCon& dm, TdmProcAnaf& journal, std::ostream& out,
                         std::ostream& err) {
    Command c;
    try {
        c = parse(args);
    } catch (const BadArguments& e) {
        err << e.message << "\n" << etransportUsage();
        return kEtranspExitBadArgs;
    }
    // Attached before any call, so that the client's call can write to the journal's datasets.
    anaf.attachJournal(journal);
    const bool api = dm.glUseAnafAPI;
    const std::string& cif = dm.glEuCuiNum;
    const Key& k = c.key;
    auto& actions = journal.dsAnafETranspActiuni;
    // Closed before the call, so that the open-dataset check after a successful action does not
    // print a row left from an earlier command.
    actions.close();
    try {
        AnafReply reply;
        if (c.name == "upload") {
            reply = api ? anaf.Upload_eTranspApi(urlMod, cif, k.date, k.tip, k.nr, k.scv, c.uit)
                        : anaf.Upload_eTransp(urlMod, cif, k.date, k.tip, k.nr, k.scv, c.uit);
        } else if (c.name == "delete") {
            reply =
                api ? anaf.StergeNotif_eTranspApi(urlMod, cif, k.date, k.tip, k.nr, k.scv, {},
                                                  c.uit)
                    : anaf.StergeNotif_eTransp(urlMod, cif, k.date, k.tip, k.nr, k.scv, {}, c.uit);
        } else if (c.name == "confirm") {
            reply = api ? anaf.Confirmare_eTranspApi(urlMod, cif, k.date, k.tip, k.nr, k.scv, c.uit)
                        : anaf.Confirmare_eTransp(urlMod, cif, k.date, k.tip, k.nr, k.scv, c.uit);
        } else if (c.name == "vehicle") {
            // The accident flag is sent as "D" when set and as an empty string otherwise.
            const std::string accident = c.afterAccident ? "D" : "";
            reply = api ? anaf.ModifVehicul_eTranspApi(urlMod, cif, k.date, k.tip, k.nr, k.scv,
                                                       c.uit, c.when, c.vehicle, c.trailer1,
                                                       c.trailer2, c.note, accident)
                        : anaf.ModifVehicul_eTransp(urlMod, cif, k.date, k.tip, k.nr, k.scv, c.uit,
                                                    c.when, c.vehicle, c.trailer1, c.trailer2,
                                                    c.note, accident);
        } else if (c.name == "status") {
            // status is addressed by the upload index and CAND rather than by the company's tax
            // id.
            reply =
                api ? anaf.GetStare_eTranspApi(urlMod, c.index, k.date, k.tip, k.nr, k.scv, c.when)
                    : anaf.GetStare_eTransp(urlMod, c.index, k.date, k.tip, k.nr, k.scv, c.when);
        } else {
            const std::string days = std::to_string(c.days);
            reply = api ? anaf.GetListaMesaje_eTranspApi(urlMod, days, cif)
                        : anaf.GetListaMesaje_eTransp(urlMod, days, cif);
        }
        printReply(out, reply);
        // The reply is already printed. A non-200 answer stops here, before any journal row is
        // looked up or printed.
        if (reply.statusCode != 200) {
            err << "ANAF a raspuns cu StatusCode=" << reply.statusCode
                << "; nimic nu s-a scris in jurnal.\n";
            return kEtranspExitFailed;
        }
        if (c.name == "status") {
            // Finds the journal rows of this declaration whose time equals CAND exactly, to the
            // microsecond. Each match is printed in id order.
            platform::pg::Query row(dm.conQor,
                                    "SELECT * FROM anaf_e_transp_actiuni"
                                    " WHERE data_doc = :pDataDoc AND tip_doc = :pTipDoc"
                                    "   AND nr_doc = :pNrDoc AND scv = :pScv AND cand = :pCand"
                                    " ORDER BY id");
            row.setParam("pDataDoc", k.date);
            row.setParam("pTipDoc", k.tip);
            row.setParam("pNrDoc", k.nr);
            row.setParam("pScv", k.scv);
            row.setParam("pCand", c.when);
            row.open();
            // No matching row makes the command fail even though ANAF answered 200. args[6] shows
            // CAND as it was typed.
            if (row.isEmpty()) {
                err << "Jurnalul nu are nicio actiune a transportului " << k.nr << "/" << k.scv
                    << " din " << args[6] << "; starea nu s-a scris.\n";
                return kEtranspExitFailed;
            }
            for (; !row.eof(); row.next()) printRow(out, row);
        } else if (c.name == "list") {
            // Only the number of messages is printed, taken from a one-column table that
            // ListaMesajeToDs_eTransp fills from the reply.
            platform::memtable::MemTable ds({{"mesaje", 0}});
            TfProcAnaf::ListaMesajeToDs_eTransp(reply.content, ds);
            out << "mesaje=" << ds.rowCount() << "\n";
        } else if (actions.isOpen() && actions.recNo() >= 0) {
            // For upload, delete, confirm and vehicle, prints the row the action dataset stands on
            // when the call left it open with a current record.
            printRow(out, actions);
        }
        // A 200 answer can still carry a refusal, and that decides the exit code.
        return etransportAnswerRefused(reply.content) ? kEtranspExitFailed : kEtranspExitOk;
    } catch (const AnafReplyError& e) {
        // An AnafReplyError carries ANAF's reply, which is printed like a normal one before its
        // message.
        printReply(out, e.reply());
        err << e.what() << "\n";
    } catch (const std::exception& e) {
        err << e.what() << "\n";
    }
    // Every exception path ends here with the failed code.
    return kEtranspExitFailed;
}

}  // namespace cli
