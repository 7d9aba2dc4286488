#pragma once
// Answers a test chooses for the next calls of one operation, whatever the request holds: what
// ANAF answers on another day (an upload refused, a status still "in prelucrare", a validation
// written with a blank after "{", a declaration accepted without a UIT...). Unlike a fault, an
// outcome is an answer the real service gives, and the stand-in keeps its books by it: an
// upload accepted this way gets an index that the status query then knows.

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace standin {

struct Outcome {
    std::string call;  // "FCTEL/upload", "FCTEL/stareMesaj", "FCTEL/validare", ...
    std::string role;  // only requests to this role; empty = any
    std::string env;   // only "prod" or only "test"; empty = any
    int times = 1;
    nlohmann::json members_ = nlohmann::json::object();  // the call's own members, checked

    // Reads the admin interface's JSON; an unknown call or member, a wrong type or a value
    // outside the call's choices is an error.
    static std::optional<Outcome> fromJson(const nlohmann::json& j, std::string& error);
    nlohmann::json toJson() const;

    bool has(const char* member) const { return members_.contains(member); }
    std::string text(const char* member, const std::string& fallback = {}) const;
    bool flag(const char* member, bool fallback = false) const;
    // Whether `omit` names this member (or attribute) of the answer.
    bool omits(const std::string& member) const;
};

class OutcomeQueue {
  public:
    void push(Outcome outcome);
    // The first queued outcome for this call, used up by one hit.
    std::optional<Outcome> take(const std::string& call, const std::string& role,
                                const std::string& env);
    nlohmann::json list() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::deque<Outcome> outcomes_;
};

}  // namespace standin
