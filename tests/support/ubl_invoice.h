/*
 * Produces the text of a minimal UBL document from plain string fields whose defaults make a
 * 119.00 RON invoice. xml() builds it by straight concatenation, pasting each field in as written.
 * The type code alone decides whether the root, line and quantity elements are the invoice ones or
 * the credit-note ones.
 */
#pragma once
// A small CIUS-RO invoice (or credit note) built from the few values a test varies.

#include <string>

namespace testsupport {

struct UblInvoice {
    std::string id = "1";
    std::string issueDate = "2024-03-05";
    std::string typeCode = "380";  // 381: a credit note
    std::string currency = "RON";
    std::string supplier = "Furnizor SRL";
    std::string supplierVatId = "RO111";  // empty: no PartyTaxScheme
    std::string supplierRegistrationId;   // empty: no CompanyID in PartyLegalEntity
    std::string total = "119.00";         // TaxInclusiveAmount
    std::string rounding;                 // PayableRoundingAmount; empty: left out

    std::string xml() const {
        // Only "381" switches; any other code, such as "384", keeps the Invoice shape.
        const bool credit = typeCode == "381";
        const std::string root = credit ? "CreditNote" : "Invoice";
        const std::string line = credit ? "CreditNoteLine" : "InvoiceLine";
        const std::string quantity = credit ? "CreditedQuantity" : "InvoicedQuantity";
        const std::string amount = "currencyID=\"" + currency + "\"";
        // The default namespace follows the root, for example ending in CreditNote-2 for a credit
        // note.
        std::string x = "<" + root +
                        " xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:" + root +
                        "-2\""
                        " xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:"
                        "CommonAggregateComponents-2\""
                        " xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:"
                        "CommonBasicComponents-2\">";
        x += "<cbc:ID>" + id + "</cbc:ID><cbc:IssueDate>" + issueDate + "</cbc:IssueDate>";
        // Gives cbc:InvoiceTypeCode or cbc:CreditNoteTypeCode.
        x += "<cbc:" + root + "TypeCode>" + typeCode + "</cbc:" + root + "TypeCode>";
        x += "<cbc:DocumentCurrencyCode>" + currency + "</cbc:DocumentCurrencyCode>";
        x += "<cac:AccountingSupplierParty><cac:Party>";
        if (!supplierVatId.empty())
            x += "<cac:PartyTaxScheme><cbc:CompanyID>" + supplierVatId +
                 "</cbc:CompanyID><cac:TaxScheme><cbc:ID>VAT</cbc:ID></cac:TaxScheme>"
                 "</cac:PartyTaxScheme>";
        // The supplier name is always written; only the tax and registration identifiers are
        // optional.
        x += "<cac:PartyLegalEntity><cbc:RegistrationName>" + supplier + "</cbc:RegistrationName>";
        if (!supplierRegistrationId.empty())
            x += "<cbc:CompanyID>" + supplierRegistrationId + "</cbc:CompanyID>";
        x += "</cac:PartyLegalEntity></cac:Party></cac:AccountingSupplierParty>";
        // The customer is fixed and carries only a name.
        x += "<cac:AccountingCustomerParty><cac:Party><cac:PartyLegalEntity><cbc:RegistrationName>"
             "Cumparator SA</cbc:RegistrationName></cac:PartyLegalEntity></cac:Party>"
             "</cac:AccountingCustomerParty>";
        // Every amount carries the same currencyID attribute as DocumentCurrencyCode.
        x += "<cac:LegalMonetaryTotal><cbc:TaxInclusiveAmount " + amount + ">" + total +
             "</cbc:TaxInclusiveAmount>";
        if (!rounding.empty())
            x += "<cbc:PayableRoundingAmount " + amount + ">" + rounding +
                 "</cbc:PayableRoundingAmount>";
        x += "</cac:LegalMonetaryTotal>";
        // There is one line of quantity 1 priced at total, so the line and TaxInclusiveAmount
        // agree whatever total holds; rounding does not touch the line.
        x += "<cac:" + line + "><cbc:ID>1</cbc:ID><cbc:" + quantity +
             " unitCode=\"H87\">1</cbc:" + quantity +
             "><cac:Item><cbc:Name>Marfa</cbc:Name></cac:Item><cac:Price>"
             "<cbc:PriceAmount " +
             amount + ">" + total + "</cbc:PriceAmount></cac:Price></cac:" + line + ">";
        return x + "</" + root + ">";
    }
};

}  // namespace testsupport
