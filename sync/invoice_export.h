#pragma once
// The export of received supplier invoices into a folder: for each row of the export screen's list
// the invoice XML or the ZIP that SPV delivered, in a file named after its upload index and, where
// it can stand in a file name, its invoice number. No widgets: the screen asks for the folder and
// passes the rows its grid shows, in its order, and two logs.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pg/query.h"

namespace invoice_export {

// The export screen's list: received invoices whose creation day lies in [:pDataIncep,
// :pDataSfarsit], newest first, with their XML and ZIP.
extern const char* const kSqlAnafFurnMsg;

enum class Content {
    Xml,  // ".xml": the invoice XML as UTF-8 without a byte-order mark, then CR LF
    Zip,  // ".zip": the archive's bytes unchanged
};

// Where the export writes its lines: `numbered` takes the files named with their invoice number
// (Memo1), `other` those named without it and every error (Memo2).
class ExportLog {
  public:
    virtual ~ExportLog() = default;
    virtual void numbered(const std::string& line) = 0;
    virtual void other(const std::string& line) = 0;
};

// Whether text may stand in a file name: none of the control characters 0 to 31 and none of
// " * / : < > ? \ |. Empty text may.
bool usableInFileName(std::string_view text);

// The file of one invoice: folder / index + "_nr_doc_" + number + extension when the number is
// usable, else folder / index + extension. Both texts are UTF-8.
struct Target {
    std::filesystem::path path;
    bool numbered = false;
};
Target targetFor(const std::filesystem::path& folder, const std::string& index,
                 const std::string& number, Content content);

// Writes the files of `rows` (row indexes of `list`, which must hold msg_index_incarcare,
// nr_doc_xml, msg_factura_xml and msg_zip) in the order given, replacing files of the same name.
// A row that cannot be written is logged as "Eroare fisier NAME = REASON" and the next one
// follows; a row whose index could leave the folder is refused that way. Returns the files written.
int exportRows(const platform::pg::Query& list, const std::vector<int>& rows, Content content,
               const std::filesystem::path& folder, ExportLog& log);

// Paths to and from UTF-8 text, the same on every system.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8Of(const std::filesystem::path& path);

}  // namespace invoice_export
