/*
 * Turns a test's JSON into an Outcome checked against a fixed table of calls, and queues outcomes
 * for the request handlers to take. fromJson looks the call up in calls() and handles role, env
 * and times itself. It checks every other key against that call's members, then applies the
 * required and one-of rules; the first problem ends it with a message in error. OutcomeQueue keeps
 * outcomes in push order behind a mutex, and take hands out a copy of the first match, counting
 * its times down until it is removed.
 */
#include "outcomes.h"

#include <algorithm>
#include <vector>

namespace standin {
namespace {

using nlohmann::json;

// How checkMember tests a member: text is one string, flag a boolean, texts an array of strings.
enum class Kind { text, flag, texts };

struct Member {
    const char* name;
    Kind kind;
    std::vector<std::string> choices;  // allowed values (of each text); empty = any
};

// In the table, an entry written with only three lists has an empty oneOf.
struct CallSpec {
    const char* call;
    std::vector<std::string> roles;
    std::vector<Member> members;
    std::vector<const char*> required;
    std::vector<const char*> oneOf;  // at least one of these
};

const std::vector<std::string> kUploadStates = {"ok", "nok", "in prelucrare",
                                                "XML cu erori nepreluat de sistem"};

// The table is a function-local static, built on first use and then only read.
const std::vector<CallSpec>& calls() {
    static const std::vector<CallSpec> table = {
        {"FCTEL/upload",
         {"api", "cert"},
         {{"result", Kind::text, {"accepted", "refused"}},
          {"stare", Kind::text, kUploadStates},
          {"errorMessage", Kind::text, {}},
          {"omit", Kind::texts, {"dateResponse", "ExecutionStatus", "index_incarcare", "Errors"}}},
         {"result"}},
        {"FCTEL/stareMesaj",
         {"api", "cert"},
         {{"stare", Kind::text, {}},
          {"id_descarcare", Kind::text, {}},
          {"errorMessage", Kind::text, {}}},
         {},
         {"stare", "errorMessage"}},
        {"FCTEL/validare",
         {"api", "public"},
         {{"result", Kind::text, {"ok", "nok"}},
          {"messages", Kind::texts, {}},
          {"blank", Kind::flag, {}}},
         {"result"}},
        {"FCTEL/descarcare",
         {"api", "cert"},
         {{"seal", Kind::text, {"byte", "key", "expired", "organisation"}}},
         {"seal"}},
        {"ETRANSPORT/upload",
         {"api", "cert"},
         {{"result", Kind::text, {"accepted", "refused"}},
          {"uit", Kind::flag, {}},
          {"errorMessage", Kind::text, {}},
          {"numbersAsText", Kind::flag, {}},
          {"omit",
           Kind::texts,
           {"dateResponse", "ExecutionStatus", "index_incarcare", "UIT", "Errors", "trace_id"}}},
         {"result"}},
        {"ETRANSPORT/lista",
         {"api", "cert"},
         {{"errorMessage", Kind::text, {}}, {"omit", Kind::texts, {"mesaje", "trace_id"}}},
         {},
         {"errorMessage", "omit"}},
        {"ETRANSPORT/stareMesaj",
         {"api", "cert"},
         {{"stare", Kind::text, {}},
          {"errorMessage", Kind::text, {}},
          {"omit", Kind::texts, {"dateResponse", "trace_id"}}},
         {},
         {"stare", "errorMessage"}},
    };
    return table;
}

bool among(const std::vector<std::string>& choices, const std::string& value) {
    return choices.empty() || std::find(choices.begin(), choices.end(), value) != choices.end();
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    // Example: {"a","b","c"} gives "a, b, c"; an empty list gives an empty string.
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return out;
}

bool checkMember(const Member& m, const json& value) {
    switch (m.kind) {
        case Kind::text:
            return value.is_string() && among(m.choices, value.get<std::string>());
        case Kind::flag:
            return value.is_boolean();
        case Kind::texts:
            // An empty array passes, since all_of holds over no elements.
            return value.is_array() && std::all_of(value.begin(), value.end(), [&](const json& v) {
                       return v.is_string() && among(m.choices, v.get<std::string>());
                   });
    }
    // Reached only with a Kind outside the three cases.
    return false;
}

}  // namespace

std::optional<Outcome> Outcome::fromJson(const json& j, std::string& error) {
    if (!j.is_object() || !j.contains("call") || !j["call"].is_string()) {
        error = "an outcome is a JSON object with \"call\"";
        return std::nullopt;
    }
    Outcome o;
    o.call = j["call"].get<std::string>();
    const auto rule = std::find_if(calls().begin(), calls().end(),
                                   [&](const CallSpec& c) { return o.call == c.call; });
    if (rule == calls().end()) {
        std::vector<std::string> names;
        for (const auto& c : calls()) names.push_back(c.call);
        error = "unknown call \"" + o.call + "\"; calls: " + joined(names);
        return std::nullopt;
    }
    // The keys call, role, env and times are taken before the member lookup, so a member with one
    // of these names could never be reached.
    for (const auto& [key, value] : j.items()) {
        if (key == "call") continue;
        bool ok;
        if (key == "role") {
            ok = value.is_string() && among(rule->roles, value.get<std::string>());
            if (ok) o.role = value.get<std::string>();
        } else if (key == "env") {
            ok = value.is_string() && (value == "prod" || value == "test");
            if (ok) o.env = value.get<std::string>();
        } else if (key == "times") {
            // The range is checked on the long long before get<int>, so the value always fits an
            // int.
            ok = value.is_number_integer() && value.get<long long>() >= 1 &&
                 value.get<long long>() <= 1000000000;
            if (ok) o.times = value.get<int>();
        } else {
            const auto member = std::find_if(rule->members.begin(), rule->members.end(),
                                             [&](const Member& m) { return key == m.name; });
            if (member == rule->members.end()) {
                error = "unknown member \"" + key + "\" for " + o.call;
                return std::nullopt;
            }
            ok = checkMember(*member, value);
            if (ok) o.members_[key] = value;
            // A member with choices fails here with them listed; one without falls through to the
            // plain message below.
            if (!ok && !member->choices.empty()) {
                error = "bad value for \"" + key + "\" of " + o.call +
                        "; choices: " + joined(member->choices);
                return std::nullopt;
            }
        }
        if (!ok) {
            error = "bad value for \"" + key + "\" of " + o.call;
            // Example: role "public" for FCTEL/upload fails with the roles "api, cert" listed.
            if (key == "role") error += "; roles: " + joined(rule->roles);
            return std::nullopt;
        }
    }
    // Example: FCTEL/upload without "result" ends here with that name.
    for (const char* name : rule->required)
        if (!o.has(name)) {
            error = o.call + " needs \"" + name + "\"";
            return std::nullopt;
        }
    // Example: FCTEL/stareMesaj with neither stare nor errorMessage is refused; either one alone
    // is enough.
    if (!rule->oneOf.empty() && std::none_of(rule->oneOf.begin(), rule->oneOf.end(),
                                             [&](const char* name) { return o.has(name); })) {
        error = o.call + " needs one of: " +
                joined(std::vector<std::string>(rule->oneOf.begin(), rule->oneOf.end()));
        return std::nullopt;
    }
    return o;
}

json Outcome::toJson() const {
    // times is written as it stands, so list() shows how many hits are left on a queued outcome.
    json j = members_;
    j["call"] = call;
    j["times"] = times;
    if (!role.empty()) j["role"] = role;
    if (!env.empty()) j["env"] = env;
    return j;
}

std::string Outcome::text(const char* member, const std::string& fallback) const {
    // The get assumes the member holds a string, as fromJson checks for text members.
    return members_.contains(member) ? members_[member].get<std::string>() : fallback;
}

bool Outcome::flag(const char* member, bool fallback) const {
    return members_.contains(member) ? members_[member].get<bool>() : fallback;
}

bool Outcome::omits(const std::string& member) const {
    if (!members_.contains("omit")) return false;
    const json& list = members_["omit"];
    // Compares each array element with the string; with no omit member nothing is left out.
    return std::find(list.begin(), list.end(), member) != list.end();
}

void OutcomeQueue::push(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
}

std::optional<Outcome> OutcomeQueue::take(const std::string& call, const std::string& role,
                                          const std::string& env) {
    std::lock_guard lock(mutex_);
    for (auto it = outcomes_.begin(); it != outcomes_.end(); ++it) {
        if (it->call != call) continue;
        // Later outcomes for the same call wait until earlier matching ones are used up.
        if (!it->role.empty() && it->role != role) continue;
        if (!it->env.empty() && it->env != env) continue;
        // The copy is made before the countdown, so the caller sees times as it was before this
        // hit.
        Outcome hit = *it;
        // Example: times 3 serves three takes and the third erases it; returning at once leaves
        // the erased iterator unused.
        if (--it->times <= 0) outcomes_.erase(it);
        return hit;
    }
    return std::nullopt;
}

json OutcomeQueue::list() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& o : outcomes_) out.push_back(o.toJson());
    return out;
}

void OutcomeQueue::clear() {
    std::lock_guard lock(mutex_);
    outcomes_.clear();
}

}  // namespace standin
