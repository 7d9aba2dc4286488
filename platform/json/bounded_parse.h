#pragma once
// JSON answers from outside, parsed without exceptions (a malformed text gives a discarded value)
// and refused when they nest deeper than any real answer: serializing a value recurses once per
// level, so a few megabytes of brackets would otherwise exhaust the stack when an error message or
// a field quotes it.

#include <nlohmann/json.hpp>
#include <string>

namespace platform::json {

// ANAF's and the time services' answers nest three or four levels.
inline constexpr int kMaxAnswerDepth = 64;

inline nlohmann::json parseBounded(const std::string& text, int maxDepth = kMaxAnswerDepth) {
    struct TooDeep {};
    try {
        return nlohmann::json::parse(
            text,
            [maxDepth](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > maxDepth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

}  // namespace platform::json
