#include "sync/spv_message_view.h"

#include <cstring>
#include <pugixml.hpp>

#include "platform/pg/query.h"

namespace spv_message_view {

const char* const kSqlList = R"SQL(
SELECT v.*, tarvelo.sigiliu_anaf(v.msg_data_creare, v.msg_id) AS sigiliu_anaf
  FROM view_anaf_e_fact_msg_toate v
 WHERE to_timestamp(msg_data_creare, 'YYYYMMDDHH24MI')::date BETWEEN :pDataIncep AND :pDataSfarsit
   AND msg_tip IN (:pMsgTip1, :pMsgTip2, :pMsgTip3)
 ORDER BY msg_data_creare DESC, msg_id DESC)SQL";

const char* const kSqlRow =
    "SELECT msg_data_creare, msg_id, msg_factura_xml, msg_zip FROM anaf_e_fact_msg_toate"
    " WHERE msg_data_creare = :msg_data_creare AND msg_id = :msg_id";

void setSide(platform::pg::Query& list, const std::string& msgClFurn) {
    if (msgClFurn == "Furn") {
        list.setParam("pMsgTip1", "FACTURA PRIMITA");
        list.setParam("pMsgTip2", "MESAJ CUMPARATOR TRANSMIS");
        list.setParam("pMsgTip3", "");
    } else if (msgClFurn == "Cl") {
        list.setParam("pMsgTip1", "FACTURA TRIMISA");
        list.setParam("pMsgTip2", "ERORI FACTURA");
        list.setParam("pMsgTip3", "MESAJ CUMPARATOR PRIMIT");
    }
}

}  // namespace spv_message_view

namespace spv_message_view {

namespace {

// The local part of a qualified name: the documents come with and without prefixes.
const char* localName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node child(const pugi::xml_node& parent, const char* local) {
    for (auto c : parent.children())
        if (std::strcmp(localName(c), local) == 0) return c;
    return {};
}

pugi::xml_node path(pugi::xml_node node, std::initializer_list<const char*> locals) {
    for (const char* local : locals) node = child(node, local);
    return node;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

std::string partyName(const pugi::xml_node& party) {
    std::string name = path(party, {"Party", "PartyLegalEntity", "RegistrationName"}).text().get();
    if (name.empty()) name = path(party, {"Party", "PartyName", "Name"}).text().get();
    return trimmed(name);
}

std::string invoiceText(const pugi::xml_node& root, const DeskFormats& formats) {
    auto shown = [](const auto& format, const std::string& text) {
        return format && !text.empty() ? format(text) : text;
    };
    const auto total = path(root, {"LegalMonetaryTotal", "PayableAmount"});
    std::string text = "Furnizor: " + partyName(child(root, "AccountingSupplierParty")) + "\n";
    text += "Cumparator: " + partyName(child(root, "AccountingCustomerParty")) + "\n";
    text += "Numar: " + trimmed(child(root, "ID").text().get()) + "\n";
    text += "Data: " + shown(formats.date, trimmed(child(root, "IssueDate").text().get())) + "\n";
    text += "De plata: " + shown(formats.amount, trimmed(total.text().get()));
    if (const char* currency = total.attribute("currencyID").value(); *currency)
        text += std::string(" ") + currency;
    return text;
}

void appendErrors(const pugi::xml_node& node, std::string& out) {
    for (auto c : node.children()) {
        const char* local = localName(c);
        if (std::strcmp(local, "Error") == 0 || std::strcmp(local, "Errors") == 0)
            if (auto message = c.attribute("errorMessage"))
                out += (out.empty() ? "" : "\n") + trimmed(message.value());
        appendErrors(c, out);
    }
}

void appendTexts(const pugi::xml_node& node, std::string& out) {
    for (auto c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            if (auto t = trimmed(c.value()); !t.empty()) out += (out.empty() ? "" : "\n") + t;
        }
        appendTexts(c, out);
    }
}

}  // namespace

std::string invoiceHeading(const std::string& msgTip, const std::string& xml,
                           const DeskFormats& formats) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return {};
    const auto root = doc.document_element();
    const char* local = localName(root);
    if (std::strcmp(local, "Invoice") != 0 && std::strcmp(local, "CreditNote") != 0) return {};
    auto shown = [](const auto& format, const std::string& text) {
        return format && !text.empty() ? format(text) : text;
    };
    const auto total = path(root, {"LegalMonetaryTotal", "PayableAmount"});
    std::string text = trimmed(child(root, "ID").text().get());
    if (const auto date = trimmed(child(root, "IssueDate").text().get()); !date.empty())
        text += " din " + shown(formats.date, date);
    const std::string partner = partyName(child(
        root, msgTip == "FACTURA TRIMISA" ? "AccountingCustomerParty" : "AccountingSupplierParty"));
    if (!partner.empty()) text += ", " + partner;
    if (const auto amount = trimmed(total.text().get()); !amount.empty()) {
        text += ", " + shown(formats.amount, amount);
        if (const char* currency = total.attribute("currencyID").value(); *currency)
            text += std::string(" ") + currency;
    }
    return text;
}

std::string readableText(const std::string& msgTip, const std::string& xml,
                         const DeskFormats& formats) {
    pugi::xml_document doc;
    if (xml.empty() || !doc.load_buffer(xml.data(), xml.size())) return {};
    const auto root = doc.document_element();
    std::string text;
    if (msgTip == "ERORI FACTURA") {
        appendErrors(root, text);
        return text;
    }
    const char* local = localName(root);
    if (std::strcmp(local, "Invoice") == 0 || std::strcmp(local, "CreditNote") == 0)
        return invoiceText(root, formats);
    appendTexts(root, text);
    return text;
}

}  // namespace spv_message_view
