/*
 * Writes received invoices to a folder, one file per chosen row of the list that kSqlAnafFurnMsg
 * selects. exportRows resolves its columns once, then for each row names the target with
 * targetFor, refuses unsafe upload indexes, writes the XML or ZIP body through replaceFile, and
 * logs the outcome. A failure in one row is logged and the loop moves on.
 */
#include "sync/invoice_export.h"

#include <stdexcept>
#include <system_error>

#include "platform/files/replace_file.h"

namespace invoice_export {

// msg_data_creare is text of the form YYYYMMDDHH24MI, turned into a timestamp both for output and
// for the day filter. The join on both keys brings in err_xml, and msg_id breaks ties in the
// newest-first order.
const char* const kSqlAnafFurnMsg = R"SQL(
SELECT v.data_doc_xml, v.type_code_doc_xml, v.nr_doc_xml, v.partener_xml,
       to_timestamp(v.msg_data_creare, 'YYYYMMDDHH24MI')::timestamp AS msg_data_creare_d,
       v.msg_data_creare, v.msg_id, v.msg_cif, v.msg_index_incarcare, v.msg_detalii, v.msg_tip,
       v.msg_factura_xml, v.msg_zip, v.data_ins_qor, v.err_ins_qor, t.err_xml
  FROM view_anaf_e_fact_msg_toate_extins v
  JOIN anaf_e_fact_msg_toate t ON t.msg_data_creare = v.msg_data_creare AND t.msg_id = v.msg_id
 WHERE v.msg_tip = 'FACTURA PRIMITA'
   AND to_timestamp(v.msg_data_creare, 'YYYYMMDDHH24MI')::date BETWEEN :pDataIncep AND :pDataSfarsit
 ORDER BY v.msg_data_creare DESC, v.msg_id DESC)SQL";

namespace {

const char* const kIndexRefused =
    "indexul de incarcare contine caractere care nu pot sta in numele unui fisier";

// A name for a log line: control characters would break the line, so they show as '?'.
std::string printable(std::string text) {
    // The cast to unsigned char keeps bytes from 128 up out of the test, so UTF-8 names stay
    // readable.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32) c = '?';
    return text;
}

size_t columnOf(const platform::pg::Query& list, const char* field) {
    const int at = list.columnIndex(field);
    if (at < 0) throw std::logic_error(std::string("invoice export: the list has no ") + field);
    return static_cast<size_t>(at);
}

// Written beside the target and renamed over it, so a failure never leaves half a file under the
// invoice's name.
void writeFile(const std::filesystem::path& path, const char* data, size_t size) {
    platform::files::replaceFile(path, std::string_view(data, size));
}

}  // namespace

bool usableInFileName(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 32) return false;
        switch (c) {
            case '"':
            case '*':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                return false;
            default:
                break;
        }
    }
    return true;
}

std::filesystem::path pathFromUtf8(const std::string& text) {
    // Building the path from a u8string makes its bytes read as UTF-8 whatever the system's narrow
    // encoding.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Target targetFor(const std::filesystem::path& folder, const std::string& index,
                 const std::string& number, Content content) {
    const std::string extension = content == Content::Xml ? ".xml" : ".zip";
    Target t;
    t.numbered = usableInFileName(number);
    // For example, index "5001" with number "F12" gives 5001_nr_doc_F12.xml, and with "A/7" gives
    // 5001.xml. An empty number counts as usable and gives 5001_nr_doc_.xml.
    t.path = folder /
             pathFromUtf8(t.numbered ? index + "_nr_doc_" + number + extension : index + extension);
    return t;
}

int exportRows(const platform::pg::Query& list, const std::vector<int>& rows, Content content,
               const std::filesystem::path& folder, ExportLog& log) {
    // The columns are resolved before the loop and outside its try, so a list missing one throws
    // out of exportRows before any file is written.
    const size_t index = columnOf(list, "msg_index_incarcare");
    const size_t number = columnOf(list, "nr_doc_xml");
    const size_t body = columnOf(list, content == Content::Xml ? "msg_factura_xml" : "msg_zip");
    int written = 0;
    for (const int row : rows) {
        std::string name;
        try {
            const auto& values = list.row(row);
            const std::string indexText = values[index].asString();
            const Target target = targetFor(folder, indexText, values[number].asString(), content);
            // The name is set before the index check, so a refused row's error line still shows
            // the file it would have made.
            name = printable(utf8Of(target.path));
            // The index is SPV's, stored by the retrieval: a separator in it would put the file
            // outside the folder the operator chose.
            if (!usableInFileName(indexText)) throw std::runtime_error(kIndexRefused);
            if (content == Content::Xml) {
                std::string text = values[body].asString();
                // The XML file ends with CR LF appended to the stored text.
                text += "\r\n";
                writeFile(target.path, text.data(), text.size());
            } else {
                const auto bytes = values[body].asBytes();
                writeFile(target.path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
            ++written;
            const std::string line = "S-a descarcat fisierul " + name;
            if (target.numbered)
                log.numbered(line);
            else
                log.other(line);
        } catch (const std::exception& e) {
            // If reading the row failed before name was set, the line shows an empty name.
            log.other("Eroare fisier " + name + " = " + e.what());
        }
    }
    return written;
}

}  // namespace invoice_export
