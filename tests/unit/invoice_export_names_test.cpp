// The names of exported invoice files: which invoice numbers may stand in a file name.
#include <gtest/gtest.h>

#include "sync/invoice_export.h"

using invoice_export::Content;
using invoice_export::targetFor;
using invoice_export::usableInFileName;

// Each pass builds "F", one ASCII character and "1" for each code from 0 to 127, including the NUL
// that std::string keeps inside. The number must be refused exactly when that character is a
// control character below 32 or one of the nine in the string, and accepted otherwise.
TEST(InvoiceExportNames, EveryForbiddenCharacterAndNothingElseMakesANumberUnusable) {
    for (int c = 0; c < 128; ++c) {
        const std::string number = std::string("F") + static_cast<char>(c) + "1";
        const bool forbidden =
            c < 32 || std::string("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(usableInFileName(number), !forbidden) << "character " << c;
    }
    // An empty number counts as usable, which is why the empty case below still gets the
    // "_nr_doc_" part.
    EXPECT_TRUE(usableInFileName(""));
    EXPECT_TRUE(usableInFileName("FACT. nr 12-A"));
    EXPECT_TRUE(usableInFileName("Factură ȘT"));  // letters beyond ASCII are fine
}

TEST(InvoiceExportNames, TheNumberJoinsTheIndexOnlyWhenUsable) {
    struct Case {
        std::string number;
        Content content;
        std::string name;
        bool numbered;
    };
    // A usable number gives "<index>_nr_doc_<number>.<ext>" with numbered true. Otherwise only
    // "<index>.<ext>" is used: "FV 12/2024" holds '/', and "12\t3" holds code 9. ".." passes as
    // written, yet the parent must stay "out".
    const Case cases[] = {
        {"FV 12/2024", Content::Xml, "5001.xml", false},
        {"A.B 7", Content::Xml, "5001_nr_doc_A.B 7.xml", true},
        {"", Content::Zip, "5001_nr_doc_.zip", true},
        {"12\t3", Content::Zip, "5001.zip", false},
        {"..", Content::Xml, "5001_nr_doc_...xml", true},
    };
    for (const auto& c : cases) {
        const auto t = targetFor("out", "5001", c.number, c.content);
        EXPECT_EQ(invoice_export::utf8Of(t.path.filename()), c.name) << c.number;
        EXPECT_EQ(t.path.parent_path(), std::filesystem::path("out")) << c.number;
        EXPECT_EQ(t.numbered, c.numbered) << c.number;
    }
}
