/*
 * Turns a stored SPV message's XML into text a person reads. pugixml parses it, and the message
 * type and the root's local name choose one of three readings. An invoice or credit note is read a
 * second time through readInvoiceXml into an InvoiceDocument, from which its fields are joined.
 * Empty or unparsable XML gives empty text in both entry points.
 */
#include "render/message_text.h"

#include <pugixml.hpp>
#include <stdexcept>
#include <string_view>

#include "render/invoice_pdf.h"

namespace render {
namespace {

// The local part of a qualified name: the documents come with and without prefixes.
std::string_view localName(const pugi::xml_node& node) {
    // The last colon counts, so "cbc:ID" gives "ID" and an unprefixed name comes back whole.
    const std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string trimmed(std::string_view text) {
    // Only spaces, tabs and line ends are cut from both sides; text made only of them becomes
    // empty.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first));
}

std::string shown(const std::function<std::string(const std::string&)>& format,
                  const std::string& text) {
    // An empty value is never passed to the formatter, so a missing date or amount stays empty.
    return format && !text.empty() ? format(text) : text;
}

// The amount to pay with its currency ("1.190,50 EUR" on a Romanian desk).
std::string payable(const InvoiceDocument& d, const DeskFormats& formats) {
    std::string amount = shown(formats.amount, d.payable);
    // The currency is added only to a non-empty amount, so an invoice without a payable amount
    // gives no lone currency code.
    if (!amount.empty() && !d.currency.empty()) amount += " " + d.currency;
    return amount;
}

void appendErrors(const pugi::xml_node& node, std::string& out) {
    for (auto c : node.children()) {
        const auto local = localName(c);
        // Every Error or Errors element at any depth adds its errorMessage attribute, one a line;
        // the recursion also runs below a matching element, so nested ones are each added.
        if (local == "Error" || local == "Errors")
            if (auto message = c.attribute("errorMessage"))
                out += (out.empty() ? "" : "\n") + trimmed(message.value());
        appendErrors(c, out);
    }
}

void appendTexts(const pugi::xml_node& node, std::string& out) {
    for (auto c : node.children()) {
        // Text and CDATA nodes anywhere in the tree are trimmed and joined by line ends; blank
        // ones are skipped.
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
            if (auto t = trimmed(c.value()); !t.empty()) out += (out.empty() ? "" : "\n") + t;
        appendTexts(c, out);
    }
}

bool isInvoice(const pugi::xml_node& root) {
    const auto local = localName(root);
    return local == "Invoice" || local == "CreditNote";
}

}  // namespace

std::string readableText(const std::string& msgTip, const std::string& xml,
                         const DeskFormats& formats) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return {};
    const auto root = doc.document_element();
    std::string text;
    if (msgTip == "ERORI FACTURA") {
        appendErrors(root, text);
    } else if (isInvoice(root)) {
        const InvoiceDocument d = readInvoiceXml(xml);
        text = "Furnizor: " + d.supplier.name + "\nCumparator: " + d.buyer.name +
               "\nNumar: " + d.number + "\nData: " + shown(formats.date, d.issueDate) +
               "\nDe plata: " + payable(d, formats);
    } else {
        appendTexts(root, text);
    }
    return text;
}

std::string invoiceHeading(const std::string& msgTip, const std::string& xml,
                           const DeskFormats& formats) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size()) ||
        !isInvoice(doc.document_element()))
        return {};
    const InvoiceDocument d = readInvoiceXml(xml);
    // Parts are added only when present: with no issue date, a partner "Alfa" and a payable
    // "1.190,50 EUR", number "F12" gives "F12, Alfa, 1.190,50 EUR".
    std::string text = d.number;
    if (!d.issueDate.empty()) text += " din " + shown(formats.date, d.issueDate);
    const std::string& partner = msgTip == "FACTURA TRIMISA" ? d.buyer.name : d.supplier.name;
    if (!partner.empty()) text += ", " + partner;
    if (const auto amount = payable(d, formats); !amount.empty()) text += ", " + amount;
    return text;
}

}  // namespace render
