/*
 * Turns a UBL invoice or credit note into a flat InvoiceDocument, renders that as HTML in a
 * QTextDocument and paints it page by page into an A4 PDF held in memory, then stores the PDF
 * under a per-index name in the common data folder. readInvoiceXml matches elements by local name,
 * so any namespace prefix is ignored, and a missing element yields an empty string rather than an
 * error. Amounts stay as the XML's text until formatAmount regroups them for display.
 * writeLocalInvoicePdf runs the whole chain and touches the disk only after rendering succeeded.
 */
#include "render/invoice_pdf.h"

#include <sys/stat.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <filesystem>
#include <initializer_list>
#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>

#include "anaf/u_fProcAnaf.h"
#include "platform/files/replace_file.h"

namespace render {
namespace {

// Drops everything up to the last colon: cbc:ID and ID both give ID.
std::string_view localName(const pugi::xml_node& n) {
    std::string_view name = n.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first element child with that local name, or a null node when there is none.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
    for (auto c : n.children())
        if (c.type() == pugi::node_element && localName(c) == name) return c;
    return {};
}

// All matching element children, in document order.
std::vector<pugi::xml_node> children(const pugi::xml_node& n, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (auto c : n.children())
        if (c.type() == pugi::node_element && localName(c) == name) out.push_back(c);
    return out;
}

// Once a step finds nothing, the null node is carried to the end, so the caller gets a null node
// without extra checks.
pugi::xml_node path(pugi::xml_node n, std::initializer_list<std::string_view> steps) {
    for (auto s : steps) {
        if (!n) break;
        n = child(n, s);
    }
    return n;
}

// Whitespace-only or empty input gives an empty string.
std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A null node has empty text in pugixml, so a missing path reads as an empty string.
std::string text(const pugi::xml_node& n, std::initializer_list<std::string_view> steps) {
    return trimmed(path(n, steps).text().as_string());
}

// Empty parts are skipped, so no doubled or trailing separators appear: "A", "", "B" with ", "
// gives "A, B".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

// Each field falls back to a second element when the first is missing or blank: the legal name,
// then the trading name; the legal registration number, then the party identifier.
InvoiceParty readParty(const pugi::xml_node& party) {
    InvoiceParty p;
    p.name = text(party, {"PartyLegalEntity", "RegistrationName"});
    if (p.name.empty()) p.name = text(party, {"PartyName", "Name"});
    // The first tax scheme with a non-empty CompanyID wins; later ones are ignored.
    for (auto scheme : children(party, "PartyTaxScheme")) {
        p.vatId = text(scheme, {"CompanyID"});
        if (!p.vatId.empty()) break;
    }
    p.registrationId = text(party, {"PartyLegalEntity", "CompanyID"});
    if (p.registrationId.empty()) p.registrationId = text(party, {"PartyIdentification", "ID"});
    const auto a = child(party, "PostalAddress");
    p.address = joined({text(a, {"StreetName"}), text(a, {"AdditionalStreetName"}),
                        text(a, {"CityName"}), text(a, {"PostalZone"}),
                        text(a, {"CountrySubentity"}), text(a, {"Country", "IdentificationCode"})},
                       ", ");
    const auto contact = child(party, "Contact");
    p.contact = joined(
        {text(contact, {"Name"}), text(contact, {"Telephone"}), text(contact, {"ElectronicMail"})},
        ", ");
    return p;
}

// Every XML value goes through HTML escaping before it enters the markup.
QString esc(const std::string& s) { return QString::fromStdString(s).toHtmlEscaped(); }

// Amounts go right-aligned and regrouped; minDecimals 0 keeps the XML's own decimals, as for
// quantities.
QString amountCell(const std::string& s, int minDecimals = 2) {
    return QStringLiteral("<td align=\"right\">") + esc(formatAmount(s, minDecimals)) +
           QStringLiteral("</td>");
}

QString cell(const std::string& s) {
    return QStringLiteral("<td>") + esc(s) + QStringLiteral("</td>");
}

// Optional lines are added only when their field is non-empty; the name line is always there, even
// if blank.
QString partyBlock(const char* title, const InvoiceParty& p) {
    QString h = QStringLiteral("<td width=\"50%\" valign=\"top\"><b>") + title +
                QStringLiteral("</b><br/><span style=\"font-size:11pt\"><b>") + esc(p.name) +
                QStringLiteral("</b></span>");
    if (!p.vatId.empty()) h += QStringLiteral("<br/>Cod fiscal: ") + esc(p.vatId);
    if (!p.registrationId.empty())
        h += QStringLiteral("<br/>Nr. inregistrare: ") + esc(p.registrationId);
    if (!p.address.empty()) h += QStringLiteral("<br/>Adresa: ") + esc(p.address);
    if (!p.contact.empty()) h += QStringLiteral("<br/>Contact: ") + esc(p.contact);
    return h + QStringLiteral("</td>");
}

QString html(const InvoiceDocument& d) {
    // Holds a leading space, so totals read as the amount followed by the currency, or the bare
    // amount when no currency was given.
    const std::string currency = d.currency.empty() ? std::string() : " " + d.currency;
    QString h = QStringLiteral(
        "<html><body style=\"font-size:9pt\">"
        "<table width=\"100%\" cellpadding=\"4\" style=\"border: 1px solid #b00000\"><tr><td "
        "style=\"color:#b00000\"><b>");
    // The mark heads the page in a red bordered box and is repeated in each page footer by
    // invoicePdf.
    h += esc(kLocalMark) + QStringLiteral("</b></td></tr></table>");
    h += QStringLiteral("<h2>") + (d.creditNote ? "Nota de credit" : "Factura") +
         QStringLiteral(" nr. ") + esc(d.number) + QStringLiteral("</h2>");
    h += QStringLiteral("<p>Data emiterii: ") + esc(d.issueDate);
    if (!d.dueDate.empty()) h += QStringLiteral(" &nbsp; Data scadentei: ") + esc(d.dueDate);
    if (!d.typeCode.empty()) h += QStringLiteral(" &nbsp; Cod tip: ") + esc(d.typeCode);
    h += QStringLiteral(" &nbsp; Moneda: ") + esc(d.currency);
    // The tax currency is mentioned only when it differs from the document currency.
    if (!d.taxCurrency.empty() && d.taxCurrency != d.currency)
        h += QStringLiteral(" (TVA si in ") + esc(d.taxCurrency) + QStringLiteral(")");
    h += QStringLiteral("</p>");

    h += QStringLiteral(
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"4\" border=\"1\" "
        "style=\"border-collapse:collapse\"><tr>");
    h += partyBlock("Furnizor", d.supplier) + partyBlock("Cumparator", d.buyer);
    h += QStringLiteral("</tr></table>");
    if (!d.paymentAccount.empty())
        h += QStringLiteral("<p>Cont plata: ") + esc(d.paymentAccount) + QStringLiteral("</p>");
    for (const auto& n : d.notes)
        h += QStringLiteral("<p><i>") + esc(n) + QStringLiteral("</i></p>");

    h += QStringLiteral(
        "<h3>Linii</h3><table width=\"100%\" cellspacing=\"0\" cellpadding=\"3\" border=\"1\" "
        "style=\"border-collapse:collapse\"><thead><tr style=\"background:#e8e8e8\">"
        "<th>Nr.</th><th>Denumire</th><th>Cantitate</th><th>UM</th><th>Pret unitar</th>"
        "<th>Cota TVA</th><th>Valoare</th></tr></thead>");
    for (const auto& l : d.lines) {
        std::string name = l.name;
        h += QStringLiteral("<tr>") + cell(l.id) + QStringLiteral("<td>") + esc(name);
        if (!l.description.empty())
            h += QStringLiteral("<br/><i>") + esc(l.description) + QStringLiteral("</i>");
        // A line's VAT column shows the percent and category, or the category alone when no
        // percent was given.
        h += QStringLiteral("</td>") + amountCell(l.quantity, 0) + cell(l.unit) +
             amountCell(l.price) + QStringLiteral("<td align=\"right\">") +
             esc(l.vatPercent.empty() ? l.vatCategory
                                      : formatAmount(l.vatPercent, 0) + "% " + l.vatCategory) +
             QStringLiteral("</td>") + amountCell(l.amount) + QStringLiteral("</tr>");
    }
    h += QStringLiteral("</table>");

    // The document-level section is left out entirely when there are no allowances or charges.
    if (!d.allowancesCharges.empty()) {
        h += QStringLiteral(
            "<h3>Reduceri si majorari la nivel de document</h3><table cellspacing=\"0\" "
            "cellpadding=\"3\" border=\"1\" style=\"border-collapse:collapse\">");
        for (const auto& a : d.allowancesCharges)
            h += QStringLiteral("<tr>") + cell(a.charge ? "Majorare" : "Reducere") +
                 cell(a.reason) + amountCell(a.amount) + QStringLiteral("</tr>");
        h += QStringLiteral("</table>");
    }

    h += QStringLiteral(
        "<h3>TVA pe cote</h3><table cellspacing=\"0\" cellpadding=\"3\" border=\"1\" "
        "style=\"border-collapse:collapse\"><thead><tr style=\"background:#e8e8e8\">"
        "<th>Categorie</th><th>Cota</th><th>Baza impozabila</th><th>TVA</th><th>Motiv "
        "scutire</th></tr></thead>");
    for (const auto& v : d.vat)
        h += QStringLiteral("<tr>") + cell(v.category) + QStringLiteral("<td align=\"right\">") +
             esc(v.percent.empty() ? std::string() : formatAmount(v.percent, 0) + "%") +
             QStringLiteral("</td>") + amountCell(v.taxable) + amountCell(v.tax) +
             cell(v.exemption) + QStringLiteral("</tr>");
    h += QStringLiteral("</table>");

    h += QStringLiteral(
        "<h3>Totaluri</h3><table cellspacing=\"0\" cellpadding=\"3\" border=\"1\" "
        "style=\"border-collapse:collapse\">");
    // Rows with an empty value are left out; the payable total is the only bold one.
    auto total = [&](const char* label, const std::string& value, bool bold = false) {
        if (value.empty()) return;
        const QString v = esc(formatAmount(value) + currency);
        h += QStringLiteral("<tr><td>") + label + QStringLiteral("</td><td align=\"right\">") +
             (bold ? QStringLiteral("<b>") + v + QStringLiteral("</b>") : v) +
             QStringLiteral("</td></tr>");
    };
    total("Total valoare linii", d.lineTotal);
    total("Total reduceri", d.allowanceTotal);
    total("Total majorari", d.chargeTotal);
    total("Total fara TVA", d.taxExclusive);
    total("Total TVA", d.vatTotal);
    // The VAT total in the tax currency is a separate row because it carries that currency instead
    // of the document's.
    if (!d.vatTotalTaxCurrency.empty())
        h += QStringLiteral("<tr><td>Total TVA in ") + esc(d.taxCurrency) +
             QStringLiteral("</td><td align=\"right\">") +
             esc(formatAmount(d.vatTotalTaxCurrency) + " " + d.taxCurrency) +
             QStringLiteral("</td></tr>");
    total("Total cu TVA", d.taxInclusive);
    total("Suma platita in avans", d.prepaid);
    total("Rotunjire", d.rounding);
    total("Total de plata", d.payable, true);
    h += QStringLiteral("</table></body></html>");
    return h;
}

}  // namespace

// Accepts only an optional sign, digits and one optional dot with digits, and returns the
// untouched input for anything else, such as "1,5" or "abc". Digits are grouped by threes with
// dots, and the fraction follows a comma, padded with zeros to minDecimals. For example,
// "1234567.5" with 2 gives "1.234.567,50", "-.5" gives "-0,50" and "12." gives "12,00". A plus
// sign is dropped.
std::string formatAmount(const std::string& textIn, int minDecimals) {
    const std::string t = trimmed(textIn);
    size_t i = 0;
    std::string sign;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        if (t[i] == '-') sign = "-";
        ++i;
    }
    const size_t intStart = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    std::string whole = t.substr(intStart, i - intStart);
    std::string fraction;
    if (i < t.size() && t[i] == '.') {
        const size_t f = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        fraction = t.substr(f, i - f);
    }
    // Also rejects a lone sign or a lone dot, where no digits were found.
    if (i != t.size() || (whole.empty() && fraction.empty())) return textIn;
    if (whole.empty()) whole = "0";
    std::string grouped;
    for (size_t k = 0; k < whole.size(); ++k) {
        // A dot goes before each digit that has a multiple of three digits after it.
        if (k > 0 && (whole.size() - k) % 3 == 0) grouped += '.';
        grouped += whole[k];
    }
    while (static_cast<int>(fraction.size()) < minDecimals) fraction += '0';
    return sign + grouped + (fraction.empty() ? std::string() : "," + fraction);
}

InvoiceDocument readInvoiceXml(const std::string& xml) {
    pugi::xml_document doc;
    // load_buffer works on the given bytes and size, so the XML need not be null-terminated.
    const auto parsed = doc.load_buffer(xml.data(), xml.size());
    if (!parsed)
        throw std::runtime_error(std::string("XML-ul facturii nu poate fi citit: ") +
                                 parsed.description());
    const pugi::xml_node root = doc.document_element();
    InvoiceDocument d;
    const std::string_view rootName = localName(root);
    // Only the two UBL roots are accepted; the root decides the names of the type code, the line
    // elements and their quantity.
    if (rootName != "Invoice" && rootName != "CreditNote")
        throw std::runtime_error(
            "XML-ul nu este o factura (Invoice) sau o nota de credit "
            "(CreditNote): " +
            std::string(rootName));
    d.creditNote = rootName == "CreditNote";
    const std::string linePrefix = d.creditNote ? "CreditNote" : "Invoice";
    d.number = text(root, {"ID"});
    d.issueDate = text(root, {"IssueDate"});
    d.dueDate = text(root, {"DueDate"});
    // Without a document-level due date, the one under the first PaymentMeans is used.
    if (d.dueDate.empty()) d.dueDate = text(root, {"PaymentMeans", "PaymentDueDate"});
    d.typeCode = text(root, {linePrefix + "TypeCode"});
    d.currency = text(root, {"DocumentCurrencyCode"});
    d.taxCurrency = text(root, {"TaxCurrencyCode"});
    for (auto n : children(root, "Note"))
        if (auto t = trimmed(n.text().as_string()); !t.empty()) d.notes.push_back(t);
    d.supplier = readParty(path(root, {"AccountingSupplierParty", "Party"}));
    d.buyer = readParty(path(root, {"AccountingCustomerParty", "Party"}));
    // Only the first PaymentMeans is read for the account.
    d.paymentAccount = text(root, {"PaymentMeans", "PayeeFinancialAccount", "ID"});

    // The first TaxTotal whose amount has no currency or the document currency gives vatTotal; one
    // in another currency gives vatTotalTaxCurrency, the last such one winning. Subtotals are
    // taken from every document-currency TaxTotal and from none in another currency.
    for (auto total : children(root, "TaxTotal")) {
        const auto amount = child(total, "TaxAmount");
        const std::string currency = amount.attribute("currencyID").as_string();
        const bool documentCurrency = currency.empty() || currency == d.currency;
        if (documentCurrency && d.vatTotal.empty())
            d.vatTotal = trimmed(amount.text().as_string());
        else if (!documentCurrency)
            d.vatTotalTaxCurrency = trimmed(amount.text().as_string());
        if (!documentCurrency) continue;
        for (auto sub : children(total, "TaxSubtotal")) {
            VatBreakdown v;
            v.taxable = text(sub, {"TaxableAmount"});
            v.tax = text(sub, {"TaxAmount"});
            v.category = text(sub, {"TaxCategory", "ID"});
            v.percent = text(sub, {"TaxCategory", "Percent"});
            v.exemption = text(sub, {"TaxCategory", "TaxExemptionReason"});
            if (v.exemption.empty())
                v.exemption = text(sub, {"TaxCategory", "TaxExemptionReasonCode"});
            d.vat.push_back(v);
        }
    }
    for (auto ac : children(root, "AllowanceCharge"))
        d.allowancesCharges.push_back({text(ac, {"ChargeIndicator"}) == "true",
                                       text(ac, {"AllowanceChargeReason"}), text(ac, {"Amount"})});
    const auto m = child(root, "LegalMonetaryTotal");
    d.lineTotal = text(m, {"LineExtensionAmount"});
    d.allowanceTotal = text(m, {"AllowanceTotalAmount"});
    d.chargeTotal = text(m, {"ChargeTotalAmount"});
    d.taxExclusive = text(m, {"TaxExclusiveAmount"});
    d.taxInclusive = text(m, {"TaxInclusiveAmount"});
    d.prepaid = text(m, {"PrepaidAmount"});
    d.rounding = text(m, {"PayableRoundingAmount"});
    d.payable = text(m, {"PayableAmount"});

    const std::string quantityName = d.creditNote ? "CreditedQuantity" : "InvoicedQuantity";
    for (auto l : children(root, linePrefix + "Line")) {
        InvoiceLine line;
        line.id = text(l, {"ID"});
        const auto q = child(l, quantityName);
        line.quantity = trimmed(q.text().as_string());
        // The unit is the unitCode attribute of the quantity element, empty when absent.
        line.unit = q.attribute("unitCode").as_string();
        line.amount = text(l, {"LineExtensionAmount"});
        line.name = text(l, {"Item", "Name"});
        line.description = text(l, {"Item", "Description"});
        line.vatCategory = text(l, {"Item", "ClassifiedTaxCategory", "ID"});
        line.vatPercent = text(l, {"Item", "ClassifiedTaxCategory", "Percent"});
        line.price = text(l, {"Price", "PriceAmount"});
        d.lines.push_back(line);
    }
    return d;
}

// The writer and painter live in an inner scope: destroying the painter ends the PDF into the
// buffer, so bytes is complete only after the scope closes.
QByteArray invoicePdf(const InvoiceDocument& d) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        writer.setResolution(300);
        writer.setTitle(
            QString::fromStdString((d.creditNote ? "Nota de credit " : "Factura ") + d.number));
        writer.setCreator(QStringLiteral("Tarvelo"));

        QTextDocument doc;
        // Laying out against the writer makes text metrics match the 300 dpi page rather than the
        // screen.
        doc.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(9);
        // No ligatures: the text copied or extracted from the page reads "fi", not one glyph.
        font.setStyleStrategy(QFont::PreferNoShaping);
        doc.setDefaultFont(font);
        doc.setHtml(html(d));

        // The printable area in device pixels at 300 dpi, inside the 15 mm margins.
        const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
        QFont footerFont = font;
        footerFont.setPointSizeF(7);
        QPainter painter(&writer);
        painter.setFont(footerFont);
        // Two footer lines are reserved at the bottom of every page, and the document is paginated
        // into what remains.
        const qreal footerHeight = painter.fontMetrics().height() * 2.0;
        const QSizeF body(page.width(), page.height() - footerHeight);
        doc.setPageSize(body);
        const int pages = doc.pageCount();
        for (int i = 0; i < pages; ++i) {
            if (i > 0) writer.newPage();
            painter.save();
            // Page i is drawn by shifting the document up by i body heights and clipping to that
            // slice, so each slice lands at the top of its sheet.
            painter.translate(0, -i * body.height());
            doc.drawContents(&painter, QRectF(0, i * body.height(), body.width(), body.height()));
            painter.restore();
            painter.setFont(footerFont);
            painter.setPen(QColor(0xb0, 0, 0));
            // The footer sits in the reserved strip below the body, bottom-aligned, with the mark
            // and the page number out of the total.
            painter.drawText(QRectF(0, body.height(), body.width(), footerHeight),
                             Qt::AlignLeft | Qt::AlignBottom,
                             QString::fromUtf8(kLocalMark) +
                                 QStringLiteral("  Pagina %1 din %2").arg(i + 1).arg(pages));
        }
    }
    return bytes;
}

std::string localPdfPath(const std::string& index) {
    // The index names a file: a separator or a parent step would write outside the folder.
    if (index.find('/') != std::string::npos || index.find('\\') != std::string::npos ||
        index.find("..") != std::string::npos || index.find('\0') != std::string::npos)
        throw std::runtime_error("Nume de fisier nepermis: " + index);
    // The file lands directly in the common data folder as index_local.pdf.
    return (std::filesystem::path(TfProcAnaf::commonDataFolder()) / (index + "_local.pdf"))
        .string();
}

std::string writeLocalInvoicePdf(const std::string& xml, const std::string& index) {
    const std::string path = localPdfPath(index);
    // The PDF is built before any folder is made, so unreadable XML throws without touching the
    // disk.
    const QByteArray pdf = invoicePdf(readInvoiceXml(xml));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The folder's parent is made first, with any error ignored, so that mkdir can then create the
    // folder itself with owner-only rights.
    std::filesystem::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);  // only the user reads the invoices; an existing folder stays
    // Written beside the target and renamed: a failure never leaves half a file under the name.
    try {
        platform::files::replaceFile(path, std::string_view(pdf.constData(), pdf.size()), 0600);
    } catch (const platform::files::WriteError& e) {
        // WriteError is rethrown as runtime_error with the target path, matching the other errors
        // of this file.
        throw std::runtime_error("Fisierul " + path + " nu poate fi scris: " + e.what());
    }
    return path;
}

}  // namespace render
