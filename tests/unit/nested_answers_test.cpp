// Answers nested far deeper than any real one are refused as malformed: turning such a value into
// text for an error message or a field recursed once per level, and a few megabytes of brackets
// ran out of stack. A few levels, as an answer might really hold, still read as before.
#include <gtest/gtest.h>

#include "anaf/u_fProcAnaf.h"
#include "platform/json/bounded_parse.h"
#include "support/test_helpers.h"
#include "sync/spv_retrieval_run.h"

using testsupport::errorOf;

namespace {

std::string nested(int levels, const std::string& inside = "") {
    return std::string(static_cast<size_t>(levels), '[') + inside +
           std::string(static_cast<size_t>(levels), ']');
}

std::string listError(const std::string& answer) {
    platform::memtable::MemTable ds({{"data_creare", 50},
                                     {"cif", 50},
                                     {"id_solicitare", 50},
                                     {"detalii", 1000},
                                     {"tip", 50},
                                     {"id", 50}});
    return errorOf([&] { TfProcAnaf::ListaMesajeToDs(answer, "Toate", ds); });
}

std::string eTranspListError(const std::string& answer) {
    platform::memtable::MemTable ds({{"mesaje", 4000}});
    return errorOf([&] { TfProcAnaf::ListaMesajeToDs_eTransp(answer, ds); });
}

std::string pageCountError(const std::string& answer) {
    return errorOf([&] { retrieval::pageCountOf(answer, "GetListaMesajeCuPag"); });
}

}  // namespace

TEST(NestedAnswers, TooDeepIsRefusedWhereverTheValueStands) {
    const std::string deep = nested(1000000);
    const std::string notJson = "(ListaMesajeToDs) Raspunsul ANAF nu este un obiect JSON.";
    EXPECT_EQ(listError(R"({"eroare":)" + deep + "}"), notJson);
    EXPECT_EQ(listError(R"({"Errors":[)" + deep + "]}"), notJson);
    EXPECT_EQ(listError(R"({"mesaje":[{"data_creare":)" + deep +
                        R"(,"cif":"1","id_solicitare":"2","detalii":"d","tip":"T","id":"3"}]})"),
              notJson);
    EXPECT_EQ(listError(R"({"x":)" + deep + R"(,"mesaje":[]})"), notJson);

    const std::string eTranspNotJson = "(ListaMesajeToDs_eTransp) Eroare la parsare Json";
    EXPECT_EQ(eTranspListError(R"({"Errors":[)" + deep + "]}"), eTranspNotJson);
    EXPECT_EQ(eTranspListError(R"({"mesaje":[)" + deep + "]}"), eTranspNotJson);

    const std::string pageAnswer = R"({"eroare":)" + deep + R"(,"numar_total_pagini":1})";
    EXPECT_EQ(pageCountError(pageAnswer),
              "(GetListaMesajeCuPag) Raspunsul ANAF nu este JSON: " + pageAnswer.substr(0, 500));
}

TEST(NestedAnswers, AFewLevelsStillReadAsJsonText) {
    const std::string value = nested(20, R"({"cod":1})");
    EXPECT_EQ(listError(R"({"eroare":)" + value + "}"), value);
    EXPECT_EQ(pageCountError(R"({"eroare":)" + value + "}"),
              "(GetListaMesajeCuPag) Eroare=" + value);
    EXPECT_EQ(eTranspListError(R"({"Errors":[)" + value + "]}"), value);
}

// The bound sits where it was chosen: far above any real answer, far below what exhausts the
// stack when the value is quoted. A bound a thousand times larger would pass every other test.
TEST(NestedAnswers, TheBoundIsSixtyFourLevelsExactly) {
    int deepestAccepted = 0;
    for (int levels = 1; levels <= 1000; ++levels) {
        bool tooDeep = false;
        const auto value = platform::json::parseBounded(nested(levels), &tooDeep);
        if (!value.is_discarded()) deepestAccepted = levels;
        EXPECT_EQ(tooDeep, value.is_discarded()) << levels;
    }
    EXPECT_EQ(deepestAccepted, 64);
    // inside a real answer the object itself is one of the levels
    EXPECT_EQ(listError(R"({"eroare":)" + nested(63) + "}"), nested(63));
    EXPECT_EQ(listError(R"({"eroare":)" + nested(64) + "}"),
              "(ListaMesajeToDs) Raspunsul ANAF nu este un obiect JSON.");
}
