// The local PDF rendering of invoices, read back as text with poppler's pdftotext: the ministry's
// two samples, a credit note, and an invoice with diacritics, other prefixes and a payment
// rounding.
#include "render/invoice_pdf.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/small_file_system.h"
#include "support/test_helpers.h"

namespace {

// Rendering needs a QGuiApplication. The static one is made on the first call and lives to the end
// of the process. argc and argv are static as well, because Qt requires them to stay valid for the
// whole life of the application object.
void needApp() {
    static int argc = 1;
    static char name[] = "invoice_pdf_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

// Samples are read from the source tree, not from the build directory.
std::string sample(const std::string& name) {
    return testsupport::readFile(std::string(TARVELO_SOURCE_DIR) + "/tests/data/" + name);
}

// The PDF's text, pages separated by form feeds.
std::string pdfText(const QByteArray& pdf, const std::string& name) {
    // The PDF is written under the build directory with the test's own name, so each test keeps a
    // separate file to inspect.
    const std::string file = std::string(TARVELO_BINARY_DIR) + "/invoice-pdf-" + name + ".pdf";
    std::ofstream(file, std::ios::binary).write(pdf.constData(), pdf.size());
    // -layout keeps each table row on one line, which the regexes below need to match cells
    // separated by \s+. The trailing "-" sends the text to standard output.
    FILE* p = popen((std::string(PDFTOTEXT) + " -layout -enc UTF-8 '" + file + "' -").c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // A non-zero status means pdftotext failed, and the text returned may then be partial or
    // empty.
    EXPECT_EQ(pclose(p), 0);
    return text;
}

std::string renderedText(const std::string& xml, const std::string& name) {
    needApp();
    return pdfText(render::invoicePdf(render::readInvoiceXml(xml)), name);
}

// "334641.38" as the page writes it: "334.641,38"
std::string roman(const std::string& amount) {
    const auto dot = amount.find('.');
    std::string whole = amount.substr(0, dot),
                fraction = dot == std::string::npos ? "00" : amount.substr(dot + 1);
    bool negative = !whole.empty() && whole[0] == '-';
    if (negative) whole.erase(0, 1);
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
        out += whole[i];
    }
    while (fraction.size() < 2) fraction += '0';
    return (negative ? "-" : "") + out + "," + fraction;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search restarts one character after each hit, so overlapping occurrences are each
    // counted.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The amounts of each line of the XML, in order.
std::vector<std::string> lineAmounts(const std::string& xml, const std::string& line) {
    std::vector<std::string> amounts;
    // The lazy match ties each opening <cac:line> to the first LineExtensionAmount after it. It
    // only finds the "cac" prefix, so it suits the ministry sample and not kDiacritics.
    const std::regex each("<cac:" + line + ">[\\s\\S]*?<cbc:LineExtensionAmount[^>]*>([-0-9.]+)<");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), each); it != std::sregex_iterator();
         ++it)
        amounts.push_back((*it)[1]);
    return amounts;
}

// This invoice uses the prefixes a: and b: instead of the usual ones, so the reader has to go by
// namespace and not by prefix. The sums agree: 50.13 + 12.50 = 62.63. 19% of that rounds to 11.90,
// giving 74.53 with VAT, and a rounding of 0.47 makes 75.00 to pay.
const char* kDiacritics = R"(<?xml version="1.0" encoding="UTF-8"?>
<ubl:Invoice xmlns:ubl="urn:oasis:names:specification:ubl:schema:xsd:Invoice-2"
  xmlns:a="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"
  xmlns:b="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2">
  <b:ID>ȘȚ-2024/0042</b:ID>
  <b:IssueDate>2024-03-05</b:IssueDate>
  <b:DueDate>2024-04-04</b:DueDate>
  <b:InvoiceTypeCode>380</b:InvoiceTypeCode>
  <b:DocumentCurrencyCode>RON</b:DocumentCurrencyCode>
  <a:AccountingSupplierParty><a:Party>
    <a:PostalAddress><b:StreetName>Str. Mărășești nr. 7</b:StreetName><b:CityName>Timișoara</b:CityName>
      <a:Country><b:IdentificationCode>RO</b:IdentificationCode></a:Country></a:PostalAddress>
    <a:PartyTaxScheme><b:CompanyID>RO11112222</b:CompanyID><a:TaxScheme><b:ID>VAT</b:ID></a:TaxScheme></a:PartyTaxScheme>
    <a:PartyLegalEntity><b:RegistrationName>Ștefănescu și Fiii SRL</b:RegistrationName></a:PartyLegalEntity>
  </a:Party></a:AccountingSupplierParty>
  <a:AccountingCustomerParty><a:Party>
    <a:PartyLegalEntity><b:RegistrationName>Întreprinderea Țărănească Âncuța SA</b:RegistrationName></a:PartyLegalEntity>
  </a:Party></a:AccountingCustomerParty>
  <a:TaxTotal><b:TaxAmount currencyID="RON">11.90</b:TaxAmount>
    <a:TaxSubtotal><b:TaxableAmount currencyID="RON">62.63</b:TaxableAmount><b:TaxAmount currencyID="RON">11.90</b:TaxAmount>
      <a:TaxCategory><b:ID>S</b:ID><b:Percent>19</b:Percent><a:TaxScheme><b:ID>VAT</b:ID></a:TaxScheme></a:TaxCategory></a:TaxSubtotal>
    <a:TaxSubtotal><b:TaxableAmount currencyID="RON">0.00</b:TaxableAmount><b:TaxAmount currencyID="RON">0.00</b:TaxAmount>
      <a:TaxCategory><b:ID>E</b:ID><b:Percent>0</b:Percent><b:TaxExemptionReason>Scutit conform art. 292</b:TaxExemptionReason><a:TaxScheme><b:ID>VAT</b:ID></a:TaxScheme></a:TaxCategory></a:TaxSubtotal>
  </a:TaxTotal>
  <a:LegalMonetaryTotal>
    <b:LineExtensionAmount currencyID="RON">62.63</b:LineExtensionAmount>
    <b:TaxExclusiveAmount currencyID="RON">62.63</b:TaxExclusiveAmount>
    <b:TaxInclusiveAmount currencyID="RON">74.53</b:TaxInclusiveAmount>
    <b:PayableRoundingAmount currencyID="RON">0.47</b:PayableRoundingAmount>
    <b:PayableAmount currencyID="RON">75.00</b:PayableAmount>
  </a:LegalMonetaryTotal>
  <a:InvoiceLine><b:ID>1</b:ID><b:InvoicedQuantity unitCode="KGM">2.5</b:InvoicedQuantity>
    <b:LineExtensionAmount currencyID="RON">50.13</b:LineExtensionAmount>
    <a:Item><b:Name>Brânză de burduf țărănească</b:Name>
      <a:ClassifiedTaxCategory><b:ID>S</b:ID><b:Percent>19</b:Percent><a:TaxScheme><b:ID>VAT</b:ID></a:TaxScheme></a:ClassifiedTaxCategory></a:Item>
    <a:Price><b:PriceAmount currencyID="RON">20.05</b:PriceAmount></a:Price></a:InvoiceLine>
  <a:InvoiceLine><b:ID>2</b:ID><b:InvoicedQuantity unitCode="H87">1</b:InvoicedQuantity>
    <b:LineExtensionAmount currencyID="RON">12.50</b:LineExtensionAmount>
    <a:Item><b:Name>Pâine integrală</b:Name>
      <a:ClassifiedTaxCategory><b:ID>S</b:ID><b:Percent>19</b:Percent><a:TaxScheme><b:ID>VAT</b:ID></a:TaxScheme></a:ClassifiedTaxCategory></a:Item>
    <a:Price><b:PriceAmount currencyID="RON">12.50</b:PriceAmount></a:Price></a:InvoiceLine>
</ubl:Invoice>)";

}  // namespace

TEST(InvoicePdf, TheMinistrysInvoiceWithEveryLineOnMarkedA4Pages) {
    const std::string xml = sample("eInvoice_ex.xml");
    const std::string text = renderedText(xml, "ministry-invoice");
    EXPECT_NE(text.find("Factura nr. 6422451356"), std::string::npos) << text.substr(0, 2000);
    EXPECT_NE(text.find("Data emiterii: 2022-05-31"), std::string::npos);
    EXPECT_NE(text.find("Seller SRL"), std::string::npos);
    EXPECT_NE(text.find("Buyer SRL"), std::string::npos);
    EXPECT_NE(text.find("RO1234567890"), std::string::npos);
    EXPECT_NE(text.find("RO987456123"), std::string::npos);
    const auto amounts = lineAmounts(xml, "InvoiceLine");
    // More than 30 lines are required so the rendering is forced onto several pages.
    ASSERT_GT(amounts.size(), 30u);
    for (const auto& a : amounts) EXPECT_NE(text.find(roman(a)), std::string::npos) << a;
    // the VAT breakdown per rate and the totals
    // each rate's row: category, rate, then the base before the VAT (a swap reads as other sums)
    for (const char* row :
         {R"(S\s+5,00%\s+696,12\s+34,79)", R"(S\s+9,00%\s+22\.875,45\s+2\.059,43)",
          R"(S\s+19,00%\s+34\.718\.412,54\s+6\.596\.498,38)"})
        EXPECT_TRUE(std::regex_search(text, std::regex(row))) << row;
    // These totals are the sums of the three rows above. Bases: 696.12 + 22875.45 + 34718412.54 =
    // 34741984.11. VAT: 34.79 + 2059.43 + 6596498.38 = 6598592.60. Together they make 41340576.71.
    EXPECT_NE(text.find("34.741.984,11 RON"), std::string::npos);
    EXPECT_NE(text.find("6.598.592,60 RON"), std::string::npos);
    EXPECT_NE(text.find("41.340.576,71 RON"), std::string::npos);
    // many lines: several pages, each saying where it comes from
    const size_t pages = count(text, "\f");
    EXPECT_GT(pages, 1u);
    EXPECT_EQ(count(text, "nu este vizualizarea PDF a ANAF"), pages + 1);  // the top box and
                                                                           // each footer
}

TEST(InvoicePdf, CreditNotesInOtherCurrenciesAndDiacriticsWithAPaymentRounding) {
    const std::string credit = renderedText(sample("creditNote_ex.xml"), "ministry-credit-note");
    EXPECT_NE(credit.find("Nota de credit nr. 2018-112"), std::string::npos) << credit;
    EXPECT_NE(credit.find("Säljbolaget AB"), std::string::npos);
    EXPECT_NE(credit.find("Centrala Inköps Handelsbolag"), std::string::npos);
    EXPECT_NE(credit.find("Service fee"), std::string::npos);
    EXPECT_NE(credit.find("400,00"), std::string::npos);
    EXPECT_NE(credit.find("Total cu TVA"), std::string::npos);
    EXPECT_NE(credit.find("500,00 SEK"), std::string::npos);
    EXPECT_NE(credit.find("249,00 RON"), std::string::npos);  // the VAT in the accounting currency
    EXPECT_NE(credit.find("25%"), std::string::npos);

    const std::string text = renderedText(kDiacritics, "diacritics");
    EXPECT_NE(text.find("Factura nr. ȘȚ-2024/0042"), std::string::npos) << text;
    EXPECT_NE(text.find("Ștefănescu și Fiii SRL"), std::string::npos);
    EXPECT_NE(text.find("Timișoara"), std::string::npos);
    EXPECT_NE(text.find("Întreprinderea Țărănească Âncuța SA"), std::string::npos);
    EXPECT_NE(text.find("Brânză de burduf țărănească"), std::string::npos);
    EXPECT_NE(text.find("50,13"), std::string::npos);
    EXPECT_NE(text.find("12,50"), std::string::npos);
    EXPECT_NE(text.find("Scutit conform art. 292"), std::string::npos);
    // \s+ lets the label and the amount sit in separate layout columns with any spacing between
    // them.
    const std::regex rounding("Rotunjire\\s+0,47 RON");
    EXPECT_TRUE(std::regex_search(text, rounding));
    const std::regex payable("Total de plata\\s+75,00 RON");
    EXPECT_TRUE(std::regex_search(text, payable));
    const std::regex withVat("Total cu TVA\\s+74,53 RON");
    EXPECT_TRUE(std::regex_search(text, withVat));
}

TEST(InvoicePdf, RefusesWhatIsNotAnInvoiceAndFormatsAmounts) {
    // The message must tell unreadable XML apart from well-formed XML whose root is not an
    // invoice.
    EXPECT_NE(testsupport::errorOf([] {
                  render::readInvoiceXml("nu e xml <");
              }).find("XML-ul facturii nu poate fi citit"),
              std::string::npos);
    EXPECT_NE(testsupport::errorOf([] {
                  render::readInvoiceXml("<Order><ID>1</ID></Order>");
              }).find("nu este o factura"),
              std::string::npos);
    // Only a plain decimal is reformatted: dots every three digits and a decimal comma. Fractions
    // shorter than two digits are padded, and longer ones such as "7.6453" are kept whole.
    // Exponents, an empty string and several dots come back unchanged.
    const std::pair<const char*, const char*> cases[] = {{"1234567.5", "1.234.567,50"},
                                                         {"-19272.48", "-19.272,48"},
                                                         {"400", "400,00"},
                                                         {"7.6453", "7,6453"},
                                                         {"0.47", "0,47"},
                                                         {"123", "123,00"},
                                                         {"1e5", "1e5"},
                                                         {"", ""},
                                                         {"12.3.4", "12.3.4"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(render::formatAmount(in), out) << in;
    // With 0 as the second argument, no padding is added: "1" stays "1", while existing decimals
    // are still shown.
    EXPECT_EQ(render::formatAmount("46396.67", 0), "46.396,67");
    EXPECT_EQ(render::formatAmount("1", 0), "1");
}

TEST(InvoicePdf, TheLocalFileStaysInItsFolderUnderANameOfItsOwn) {
    needApp();
    const std::string dir = std::string(TARVELO_BINARY_DIR) + "/invoice-pdf-local";
    // The output folder comes from this variable. It is removed at the end so that later tests do
    // not write into it.
    setenv("TARVELO_COMMON_DATA_DIR", dir.c_str(), 1);
    const std::string path = render::writeLocalInvoicePdf(sample("creditNote_ex.xml"), "5001");
    EXPECT_EQ(path, dir + "/5001_local.pdf");
    EXPECT_EQ(testsupport::readFile(path).substr(0, 5), "%PDF-");
    // A name that would climb out of the folder is refused with an error, not turned into a path.
    EXPECT_NE(testsupport::errorOf([] { render::localPdfPath("../x"); }).find("nepermis"),
              std::string::npos);
    unsetenv("TARVELO_COMMON_DATA_DIR");
}

TEST(InvoicePdf, TheLocalFileOnAFullDiskKeepsTheEarlierOneAndGivesTheReason) {
    testsupport::SmallFileSystem disk;
    // The small file system is what makes a real "No space left on device" possible; without root
    // the test cannot run.
    if (!disk.mounted()) GTEST_SKIP() << "a small file system needs root to mount; skipped";
    needApp();
    const std::string dir = (disk.root() / "pdf").string();
    setenv("TARVELO_COMMON_DATA_DIR", dir.c_str(), 1);
    const std::string path = render::writeLocalInvoicePdf(sample("creditNote_ex.xml"), "5001");
    const std::string earlier = testsupport::readFile(path);
    // After this, only 2048 bytes remain free, so rewriting the PDF has to fail partway.
    disk.fillLeaving(2048);
    EXPECT_NE(testsupport::errorOf([] {
                  render::writeLocalInvoicePdf(sample("creditNote_ex.xml"), "5001");
              }).find("nu poate fi scris: No space left on device"),
              std::string::npos);
    // The earlier file must survive byte for byte. The listing must show only the folder and that
    // file, with no partial or temporary file left beside it.
    EXPECT_EQ(testsupport::readFile(path), earlier);
    EXPECT_EQ(disk.otherNames(), "pdf pdf/5001_local.pdf");
    unsetenv("TARVELO_COMMON_DATA_DIR");
}
