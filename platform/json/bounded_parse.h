#pragma once
// JSON answers from outside, parsed without exceptions (a malformed text gives a discarded value)
// and refused when they nest deeper than any real answer: serializing a value recurses once per
// level, so a few megabytes of brackets would otherwise exhaust the stack when an error message or
// a field quotes it.

#include <nlohmann/json.hpp>
#include <string>

namespace platform::json {

// ANAF's and the time services' answers nest three or four levels; deeper than this many levels of
// objects and arrays is refused.
inline constexpr int kMaxAnswerDepth = 64;

// Json is nlohmann::json or nlohmann::ordered_json. tooDeep, when given, tells a text refused for
// its depth alone from one that is not JSON at all.
template <class Json = nlohmann::json>
Json parseBounded(const std::string& text, bool* tooDeep = nullptr,
                  int maxDepth = kMaxAnswerDepth) {
    struct TooDeep {};
    if (tooDeep) *tooDeep = false;
    try {
        return Json::parse(
            text,
            // the parser counts from 0 at the outermost level
            [maxDepth](int depth, typename Json::parse_event_t, Json&) {
                if (depth >= maxDepth) throw TooDeep{};
                return true;
            },
            false);
    } catch (const TooDeep&) {
        if (tooDeep) *tooDeep = true;
        return Json(Json::value_t::discarded);
    }
}

}  // namespace platform::json
