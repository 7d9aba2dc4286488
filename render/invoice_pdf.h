#pragma once
// A PDF of an invoice or credit note made here from its CIUS-RO XML, for when ANAF's
// transformation service cannot render it. Every page says that it was made locally from the XML
// and is not ANAF's rendering. Qt Gui only (no widgets): it needs a QGuiApplication.

#include <QByteArray>
#include <string>
#include <vector>

namespace render {

struct InvoiceParty {
    std::string name;
    std::string vatId;           // PartyTaxScheme/CompanyID
    std::string registrationId;  // PartyLegalEntity/CompanyID
    std::string address;
    std::string contact;
};

struct InvoiceLine {
    std::string id, name, description, quantity, unit, price, amount, vatCategory, vatPercent;
};

struct VatBreakdown {
    std::string category, percent, taxable, tax, exemption;
};

struct AllowanceCharge {
    bool charge = false;
    std::string reason, amount;
};

// The values the page shows, as the XML writes them (amounts as decimal text).
struct InvoiceDocument {
    bool creditNote = false;
    std::string number, issueDate, dueDate, typeCode, currency, taxCurrency;
    std::vector<std::string> notes;
    InvoiceParty supplier, buyer;
    std::string paymentAccount;
    std::vector<InvoiceLine> lines;
    std::vector<VatBreakdown> vat;
    std::vector<AllowanceCharge> allowancesCharges;
    std::string vatTotal;             // in the document's currency
    std::string vatTotalTaxCurrency;  // in the accounting currency, when that differs
    std::string lineTotal, allowanceTotal, chargeTotal, taxExclusive, taxInclusive, prepaid,
        rounding, payable;
};

// Reads an Invoice or CreditNote, whatever the prefixes of its namespaces; fails with a message
// when the text is not XML or its root is neither.
InvoiceDocument readInvoiceXml(const std::string& xml);

// "1234567.5" -> "1.234.567,50": Romanian grouping, at least `minDecimals` decimals, the others
// as written. Text that is not a plain decimal number is returned unchanged.
std::string formatAmount(const std::string& text, int minDecimals = 2);

// The A4 PDF of the document.
QByteArray invoicePdf(const InvoiceDocument& doc);

// The path the local rendering of an upload index is written to: beside ANAF's renderings, under
// a name of its own so that the two are never taken for each other.
std::string localPdfPath(const std::string& indexIncarcare);

// Reads the XML, renders it and writes the file (replacing it); returns the path written.
std::string writeLocalInvoicePdf(const std::string& xml, const std::string& indexIncarcare);

// The words every page carries.
inline constexpr const char* kLocalMark =
    "Document generat local din XML-ul facturii; nu este vizualizarea PDF a ANAF.";

}  // namespace render
