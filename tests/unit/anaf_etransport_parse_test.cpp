// The e-Transport answers read without a network: answer times and the message list's rows.
#include <gtest/gtest.h>

#include "anaf/u_fProcAnaf.h"
#include "support/test_helpers.h"

using namespace std::chrono;
using platform::time::LocalDateTime;
using testsupport::errorOf;

TEST(DateResposeToDate, ReadsTwelveDigitsAndIgnoresWhatFollows) {
    const LocalDateTime expected =
        LocalDateTime{local_days{year{2024} / 3 / 5}} + hours{14} + minutes{27};
    // Twelve digits are read as year, month, day, hour and minute.
    EXPECT_EQ(TfProcAnaf::DateResposeToDate("202403051427"), expected);
    // Digits after the twelfth, here seconds and milliseconds, are dropped.
    EXPECT_EQ(TfProcAnaf::DateResposeToDate("20240305142759123"), expected);
    // A leap day passes the date check.
    EXPECT_EQ(TfProcAnaf::DateResposeToDate("202402292359"),
              LocalDateTime{local_days{year{2024} / 2 / 29}} + hours{23} + minutes{59});

    // Messages are compared exactly. A non-digit slice such as "O3" for the month, or a missing
    // one from short or empty input, fails the integer read first. A month of 13, day 0 or 29
    // February 2023 fails the date encode, and hour 24 or minute 60 fails the time encode.
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"2024O3051427", "'O3' is not a valid integer value"},
        {"20240305", "'' is not a valid integer value"},
        {"", "'' is not a valid integer value"},
        {"202413051427", "Invalid argument to date encode"},
        {"202302291427", "Invalid argument to date encode"},
        {"202403001427", "Invalid argument to date encode"},
        {"202403052427", "Invalid argument to time encode"},
        {"202403051460", "Invalid argument to time encode"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(errorOf([&] { TfProcAnaf::DateResposeToDate(b.text); }), b.error) << b.text;
}

TEST(ListaMesajeToDsETransp, OneRowPerMessageReplacingTheTableUnlessTheListIsEmpty) {
    // A one-field table seeded with a row, so that replacement is visible.
    platform::memtable::MemTable ds({{"mesaje", 0}});
    ds.open();
    ds.append();
    ds.setField("mesaje", "vechi");
    ds.post();

    // numbers stay numbers in each row's JSON text; the old row goes
    TfProcAnaf::ListaMesajeToDs_eTransp(
        R"({"mesaje":[{"uit":"A1","id_incarcare":5001},{"uit":"B2","stare":"ok"}],"cui":"1"})", ds);
    // Two entries give two rows, and the seeded row is gone.
    ASSERT_EQ(ds.rowCount(), 2);
    EXPECT_EQ(ds.value(0, "mesaje"), R"({"uit":"A1","id_incarcare":5001})");
    EXPECT_EQ(ds.value(1, "mesaje"), R"({"uit":"B2","stare":"ok"})");

    // an empty list leaves the rows as they were
    TfProcAnaf::ListaMesajeToDs_eTransp(R"({"mesaje":[]})", ds);
    // An empty list neither clears nor appends.
    EXPECT_EQ(ds.rowCount(), 2);

    const struct {
        const char* answer;
        const char* error;
    } bad[] = {
        {R"({"Errors":[{"errorMessage":"Numarul de zile trebuie sa fie intre 1 si 60"}]})",
         "Numarul de zile trebuie sa fie intre 1 si 60"},
        {R"({"serial":"1","cui":"41801234"})",
         "(ListaMesajeToDs_eTransp) Eroare : raspunsul ANAF nu contine \"mesaje\""},
        {"<html>503</html>", "(ListaMesajeToDs_eTransp) Eroare la parsare Json"},
    };
    // Each failing answer raises and leaves the two rows untouched. ANAF's own error text passes
    // unchanged, while the others are prefixed with the operation name.
    for (const auto& b : bad) {
        EXPECT_EQ(errorOf([&] { TfProcAnaf::ListaMesajeToDs_eTransp(b.answer, ds); }), b.error);
        EXPECT_EQ(ds.rowCount(), 2) << b.answer;
    }
}
