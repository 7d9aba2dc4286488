#pragma once
// The ANAF client: the one object through which Tarvelo talks to ANAF and to the time services.
// Every call is one request out and one AnafReply back; an operation returns that reply, or its
// own results as a value. A failure is raised as AnafError with the Romanian message the
// operation defines (AnafReplyError when ANAF had answered); a failure of the transport (no
// connection, TLS refused, a stalled server) as platform::http::Error. An HTTP status other than
// 200 is returned, except where an operation says otherwise.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "data/spv_message.h"
#include "platform/http/http_client.h"
#include "platform/memtable/mem_table.h"
#include "platform/pg/query.h"
#include "platform/time/clock.h"

class TdmCon;
class TdmProcAnaf;

// One answer: its status line, its body's bytes as they came (text is UTF-8) and its media type
// without parameters ("application/zip").
struct AnafReply {
    int statusCode = 0;
    std::string statusText;
    std::string content;
    std::string contentType;
};

class AnafError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure raised after ANAF answered (a refused status, an answer of the wrong kind, an archive
// that does not hold what it should): the answer comes with it, status line included.
class AnafReplyError : public AnafError {
  public:
    AnafReplyError(const std::string& message, AnafReply reply)
        : AnafError(message), reply_(std::move(reply)) {}
    const AnafReply& reply() const { return reply_; }

  private:
    AnafReply reply_;
};

// The results of a message download: the answer's status line and, for the families that insert
// a row, the database's error text when the insert failed (empty when the row was stored), and
// whether that failure was only the message being stored already.
struct GetMesajResult {
    int statusCode = 0;
    std::string statusText;
    std::string errLaINS;
    bool alreadyStored = false;
    std::string zip;  // the archive's bytes when "prod" read it, for the seal's check
};

// The three download families: what each requires of the archive and where it stores it.
enum class SpvFamily {
    Mesaj,  // any number of entries; message and signature; o_anaf_e_fact_msg_ins
    Furn,   // exactly 2 entries; the message only; anaf_e_fact_furn_msg, on request
    Toate,  // exactly 2 entries; message and signature; anaf_e_fact_msg_toate
};

// One download: the environment segment ("prod" stores, any other value only fetches), the
// message as its list entry gives it, and the file the archive is written to (none when empty).
struct SpvDownload {
    std::string urlMod;
    SpvMessage message;
    std::string numeFisier;
};

// A message archive as fetched: the answer's status line, the archive's bytes whenever one came,
// and its entries when `read` (only "prod" opens the archive).
struct SpvFetch {
    int statusCode = 0;
    std::string statusText;
    bool read = false;
    SpvArchive archive;
};

// A download split so that several can be on the wire at once: prepared where the database is
// (the token read, the certificate chosen), fetched on any thread, stored where the database is.
struct PreparedDownload {
    SpvFamily family = SpvFamily::Toate;
    bool api = false;
    SpvDownload download;
    platform::http::Request request;
};

class TfProcAnaf {
  public:
    // Creating the client touches neither the database nor the network.
    explicit TfProcAnaf(TdmCon& dm);
    ~TfProcAnaf();
    TfProcAnaf(const TfProcAnaf&) = delete;
    TfProcAnaf& operator=(const TfProcAnaf&) = delete;

    // Endpoint roles: ANAF's hosts unless the environment points them elsewhere (scheme and host,
    // a trailing "/" dropped): TARVELO_ANAF_API_URL (https://api.anaf.ro), TARVELO_ANAF_CERT_URL
    // and TARVELO_ANAF_PUBLIC_URL (https://webservicesp.anaf.ro), TARVELO_ANAF_LOGIN_URL
    // (https://logincert.anaf.ro), TARVELO_TIMEAPI_URL (https://timeapi.io),
    // TARVELO_WORLDTIMEAPI_URL (https://worldtimeapi.org).
    std::string AnafApiBaseUrl;
    std::string AnafCertBaseUrl;
    std::string AnafPublicBaseUrl;
    std::string AnafLoginBaseUrl;
    std::string TimeApiBaseUrl;
    std::string WorldTimeApiBaseUrl;

    // Informative texts for the operator (not errors); the application shows them in a dialog.
    std::function<void(const std::string&)> onMessage;

    // ---- client certificate (one routine for every request) ----
    // Picks the first candidate registered exactly once in digital_certif and valid today.
    // Returns its index; raises "Nu exista nici un certificat valid" when none qualifies.
    int chooseCertificateIndex(
        const std::vector<std::string>& serials,
        const std::vector<std::pair<platform::time::SystemTime, platform::time::SystemTime>>&
            validity);
    platform::http::CertificateChooser certificateChooser();
    // The serial of the certificate last presented to ANAF; empty before any.
    std::string lastCertificateSerial() const { return lastCertificateSerial_; }

    // ---- tokens ----
    std::string GetUserAccessToken(const std::string& pUser, const std::string& pServiciu);
    AnafReply RefreshTokenAnaf(const std::string& pUser, const std::string& pServiciu);
    void ReinnoireTokenAnaf(const std::string& pUser, const std::string& pServiciu,
                            std::string& pAccessToken, std::string& pRefreshToken);
    void GenerareTokenAnaf(const std::string& pClientId, const std::string& pClientSecret,
                           std::string& pAccessToken, std::string& pRefreshToken);
    void TestOAuthAnaf(const std::string& pServiciu);
    // The OAuth client id the operator's eFact calls use; empty without a mapping.
    std::string eFactClientId();

    // ---- message lists ----
    AnafReply GetListaMesaje(const std::string& urlMod, const std::string& nrZile,
                             const std::string& cif);
    AnafReply GetListaMesajeApi(const std::string& urlMod, const std::string& nrZile,
                                const std::string& cif);
    AnafReply GetListaMesajeCuPag(const std::string& urlMod,
                                  platform::time::LocalDateTime startTime,
                                  platform::time::LocalDateTime endTime, const std::string& cif,
                                  const std::string& nrPag);
    AnafReply GetListaMesajeCuPagApi(const std::string& urlMod,
                                     platform::time::LocalDateTime startTime,
                                     platform::time::LocalDateTime endTime, const std::string& cif,
                                     const std::string& nrPag);
    static void ListaMesajeToDs(const std::string& strListaMesaje, const std::string& pClientFurn,
                                platform::memtable::MemTable& ds);
    // Milliseconds since the epoch of a local date-time, whole seconds + "000".
    static std::string epochMillisText(platform::time::LocalDateTime t);

    // ---- message download ----
    // Fetches one message's archive: in OAuth mode the token first; an empty id fails before
    // any request; 403 and 429 raise where the status rule says so; an answer of type JSON or of
    // a type other than ZIP raises; the archive goes to `numeFisier` when one is given; only
    // "prod" opens it: exactly 2 entries (families Furn and Toate), the message entry and, in
    // Mesaj and Toate, the signature entry.
    SpvFetch FetchSpvArchive(SpvFamily family, bool api, const SpvDownload& d);
    // The same download in three steps: PrepareSpvDownload and StoreSpvFetch on the thread that
    // owns the database module, FetchPrepared on any thread (it touches neither the database nor
    // this client). In certificate mode the certificate is chosen when prepared, as for a call
    // of its own.
    PreparedDownload PrepareSpvDownload(SpvFamily family, bool api, const SpvDownload& d);
    static SpvFetch FetchPrepared(const PreparedDownload& prepared);
    GetMesajResult StoreSpvFetch(SpvFamily family, const SpvDownload& d, SpvFetch fetched,
                                 bool daNuScrieInQOR = false);
    // Fetch, then store what was read (status 200 in "prod"): GetMesaj through
    // o_anaf_e_fact_msg_ins, GetMesajFurn into anaf_e_fact_furn_msg when daNuScrieInQOR,
    // GetMesajToate into anaf_e_fact_msg_toate and then o_anaf_e_fact_msg_ins. The Api twins
    // read the operator's token first.
    using enum SpvFamily;
    GetMesajResult GetMesaj(const SpvDownload& d) { return download(Mesaj, false, d); }
    GetMesajResult GetMesajApi(const SpvDownload& d) { return download(Mesaj, true, d); }
    GetMesajResult GetMesajFurn(const SpvDownload& d, bool daNuScrieInQOR) {
        return download(Furn, false, d, daNuScrieInQOR);
    }
    GetMesajResult GetMesajFurnApi(const SpvDownload& d, bool daNuScrieInQOR) {
        return download(Furn, true, d, daNuScrieInQOR);
    }
    GetMesajResult GetMesajToate(const SpvDownload& d) { return download(Toate, false, d); }
    GetMesajResult GetMesajToateApi(const SpvDownload& d) { return download(Toate, true, d); }

    // ---- ANAF's seal, checked by ANAF ----
    // Posts the invoice XML (`file`) and its signature XML (`signature`) as multipart fields to
    // /api/validate/signature: of the OAuth API host with the operator's token when `api`, else
    // of the public host without authentication. Valid and invalid both answer 200 with
    // {"msg": ...}; sealCheckOf reads it. The answer is returned as it came.
    AnafReply ValidareSemnatura(bool api, const std::string& document,
                                const std::string& signature);
    struct SealAnswer {
        bool valid = false;
        std::string msg;  // ANAF's text
    };
    // A 200 answer's "msg": valid when it says the files were validated ("Fișierele încărcate au
    // fost validate cu succes"), invalid when it says they could not be. Any other answer (400
    // "Eroare tehnică", another status, another text) raises AnafReplyError naming it.
    static SealAnswer sealAnswerOf(const AnafReply& reply);

    // ---- a message to SPV about an uploaded invoice ----
    // The XML is o_gen_xml_efact_trimite_mesaj's for the upload index and the text (line breaks
    // included); it goes up as standard "RASP" for `cif`. The Api twin reads the operator's token
    // before anything else. The answer is returned as it came: no status raises, nothing is
    // stored.
    AnafReply Upload_eFactTrimiteMesaj(const std::string& urlMod, const std::string& cif,
                                       const std::string& pIndexIncarcare,
                                       const std::string& pMesaj);
    AnafReply Upload_eFactTrimiteMesajApi(const std::string& urlMod, const std::string& cif,
                                          const std::string& pIndexIncarcare,
                                          const std::string& pMesaj);

    // ---- PDF transformation and time ----
    void Transformare_xml_eFact_pdf(const std::string& pXml, const std::string& pIndexIncarcare,
                                    const std::string& pTipDocXml, std::string& pFisier);
    void Transformare_xml_eFact_pdfApi(const std::string& pXml, const std::string& pIndexIncarcare,
                                       const std::string& pTipDocXml, std::string& pFisier);
    // The value is written only on success; otherwise it keeps what the caller put there.
    void GetDateTime_Timeapi(platform::time::LocalDateTime& pDateTime);
    void GetDateTime_Worldtimeapi(platform::time::LocalDateTime& pDateTime);

    // ---- invoice upload, status and validation; taxpayer information ----
    // An invoice is the ERP document key: date, type (up to 7 characters), number (up to 15).
    // Its XML always comes from o_gen_xml_efactura; a database error there ends the operation
    // before any request. Only urlMod "prod" reads the answer and writes anaf_e_fact.
    //
    // Upload to "upload" (pPersJuridica) or "uploadb2c" with standard=UBL, cif and, when
    // pExtern, extern=DA. In "prod" the outcome is recorded through Anaf_eFact_upsert: the
    // answer's dateResponse, index_incarcare and Errors/errorMessage on 200, else the
    // errHttpAnaf text. The Api twin raises on 403 and 429, recording nothing.
    AnafReply Upload_eFact(const std::string& urlMod, const std::string& cif,
                           platform::pg::Date pDataDoc, const std::string& pTipDoc,
                           const std::string& pNrDoc, bool pExtern, bool pPersJuridica);
    AnafReply Upload_eFactApi(const std::string& urlMod, const std::string& cif,
                              platform::pg::Date pDataDoc, const std::string& pTipDoc,
                              const std::string& pNrDoc, bool pExtern, bool pPersJuridica);
    // The processing state of the stored upload index; raises before any request when the
    // invoice has no row or no index. In "prod" a 200 answer's "stare" is written to the row
    // (the Api twin writes Errors/errorMessage instead when "stare" is empty).
    AnafReply GetStare_eFact(const std::string& urlMod, platform::pg::Date pDataDoc,
                             const std::string& pTipDoc, const std::string& pNrDoc);
    AnafReply GetStare_eFactApi(const std::string& urlMod, platform::pg::Date pDataDoc,
                                const std::string& pTipDoc, const std::string& pNrDoc);
    // ANAF's validation of the generated XML: validat only when characters 2 to 13 of a 200
    // answer are "stare":"ok"; otherwise err tells why. Nothing is raised for a status and
    // nothing is written.
    struct Validare {
        bool validat = false;
        std::string err;
        AnafReply reply;
    };
    Validare Validare_xml_eFact(const std::string& urlMod, platform::pg::Date pDataDoc,
                                const std::string& pTipDoc, const std::string& pNrDoc);
    Validare Validare_xml_eFactApi(const std::string& urlMod, platform::pg::Date pDataDoc,
                                   const std::string& pTipDoc, const std::string& pNrDoc);
    // Creates or updates the invoice's row, setting all three upload columns (an empty text is
    // stored as null, so an upload without index leaves nothing the status query could send).
    void Anaf_eFact_upsert(platform::pg::Date pDataDoc, const std::string& pTipDoc,
                           const std::string& pNrDoc, const std::string& pDataIncarcare,
                           const std::string& pIndexIncarcare, const std::string& pErrIncarcare);
    // The values read from an upload or status answer; absent ones are empty. Raises
    // AnafReplyError (operation named) when the answer is not XML.
    struct EfactAnswer {
        std::string dateResponse, indexIncarcare, stare, errorMessage;
    };
    static EfactAnswer readEfactAnswer(const std::string& operation, const AnafReply& reply);
    // Posts [{"cui":CUI, "data":"yyyy-mm-dd"}] to glUrlAnafContribuabili and returns the answer
    // untouched; a tax id of more than 10 characters raises before any request.
    AnafReply GetInfAnaf(const std::string& pCui, platform::pg::Date pDataDoc);
    // Sends nothing: empties the texts of `reply` and leaves its status code.
    void GetInfDocAnaf(const std::string& pCui, platform::pg::Date pDataDoc, AnafReply& reply);
    static std::string infAnafBody(const std::string& pCui, platform::pg::Date pDataDoc);

    // The folder the PDFs are written to: TARVELO_COMMON_DATA_DIR, else the user's data folder
    // ($XDG_DATA_HOME/tarvelo/pdf or ~/.local/share/tarvelo/pdf), created readable by the user
    // alone.
    static std::string commonDataFolder();

    // Shared rules of the status policy and the texts built from a failed status. The raising
    // rules throw AnafReplyError carrying the answer.
    static void raiseOnDenied(const std::string& operation, const AnafReply& reply,
                              const std::string& action, bool fullStop = false);
    static std::string deniedText(const std::string& operation, bool fullStop);
    static std::string rateLimitText(const std::string& operation, const std::string& action);
    // The rule for the six operations that raise on 403 and 429 (GetStare_eFactApi,
    // Upload_eFactApi, GetMesaj, GetMesajApi, GetMesajFurnApi, GetMesajToateApi), each with its
    // own action; for any other operation the status is left to the caller.
    static void raiseOnDeniedStatus(const std::string& operation, const AnafReply& reply);
    static void raiseOnDeniedStatus(const std::string& operation, int statusCode) {
        raiseOnDeniedStatus(operation, AnafReply{statusCode, {}, {}, {}});
    }

    // Texts built from a failed status: the decimal code and the raw answer.
    static std::string errHttpAnafText(int statusCode, const std::string& statusText,
                                       const std::string& content);
    static std::string validareErrText(const std::string& operation, int statusCode,
                                       const std::string& statusText, const std::string& content);
    static std::string transformareErrText(const std::string& operation, int statusCode,
                                           const std::string& content);
    static std::string testOAuthErrText(int statusCode, const std::string& content);
    // step: " - Nu functioneaza CallBack URL.", " obtinere cod autorizare." or
    // " obtinere AccessToken si RefreshToken."
    static std::string generareTokenErrText(const std::string& step, int statusCode,
                                            const std::string& content);

    // ---- e-Transport ----
    // Declarations of road transports and their UIT codes. The operation without suffix works in
    // certificate mode on the plain client; the Api twin reads glUseAnafAPI at the moment of the
    // call: a bearer token of service "eTransp" to AnafApiBaseUrl when true, the same request
    // without "Authorization" to AnafCertBaseUrl when false. The XML comes from the ERP's stored
    // functions (a database error there ends the call before any request). Every action ANAF
    // answers with 200 is journalled as one row of anaf_e_transp_actiuni, posted last; any other
    // status is returned and leaves no trace. A failure after ANAF answered is raised as
    // AnafReplyError carrying the answer. Numbers of the answer are read like texts.
    void attachJournal(TdmProcAnaf& journal) { dmProcAnaf_ = &journal; }
    AnafReply Upload_eTransp(const std::string& urlMod, const std::string& cif,
                             platform::pg::Date pDataDoc, const std::string& pTipDoc,
                             const std::string& pNrDoc, int pScv, const std::string& pUIT);
    AnafReply Upload_eTranspApi(const std::string& urlMod, const std::string& cif,
                                platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                const std::string& pNrDoc, int pScv, const std::string& pUIT);
    // pCand is accepted and not used.
    AnafReply StergeNotif_eTransp(const std::string& urlMod, const std::string& cif,
                                  platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                  const std::string& pNrDoc, int pScv,
                                  platform::time::LocalDateTime pCand, const std::string& pUIT);
    AnafReply StergeNotif_eTranspApi(const std::string& urlMod, const std::string& cif,
                                     platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                     const std::string& pNrDoc, int pScv,
                                     platform::time::LocalDateTime pCand, const std::string& pUIT);
    AnafReply Confirmare_eTransp(const std::string& urlMod, const std::string& cif,
                                 platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                 const std::string& pNrDoc, int pScv, const std::string& pUIT);
    AnafReply Confirmare_eTranspApi(const std::string& urlMod, const std::string& cif,
                                    platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                    const std::string& pNrDoc, int pScv, const std::string& pUIT);
    // pDeclPostAvarie "D" declares the change after an accident; it is not journalled.
    AnafReply ModifVehicul_eTransp(const std::string& urlMod, const std::string& cif,
                                   platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                   const std::string& pNrDoc, int pScv, const std::string& pUIT,
                                   platform::time::LocalDateTime pDataModificare,
                                   const std::string& pNrVehicul, const std::string& pNrRemorca1,
                                   const std::string& pNrRemorca2, const std::string& pObservatii,
                                   const std::string& pDeclPostAvarie);
    AnafReply ModifVehicul_eTranspApi(const std::string& urlMod, const std::string& cif,
                                      platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                      const std::string& pNrDoc, int pScv, const std::string& pUIT,
                                      platform::time::LocalDateTime pDataModificare,
                                      const std::string& pNrVehicul, const std::string& pNrRemorca1,
                                      const std::string& pNrRemorca2,
                                      const std::string& pObservatii,
                                      const std::string& pDeclPostAvarie);
    // Writes the state ("stare", "dateResponse", for "nok" the JSON text of "Errors") into the
    // journal row of the declaration whose cand equals pCand; no such row changes nothing.
    AnafReply GetStare_eTransp(const std::string& urlMod, const std::string& pIndexIncarcare,
                               platform::pg::Date pDataDoc, const std::string& pTipDoc,
                               const std::string& pNrDoc, int pScv,
                               platform::time::LocalDateTime pCand);
    AnafReply GetStare_eTranspApi(const std::string& urlMod, const std::string& pIndexIncarcare,
                                  platform::pg::Date pDataDoc, const std::string& pTipDoc,
                                  const std::string& pNrDoc, int pScv,
                                  platform::time::LocalDateTime pCand);
    // The list of the last nrZile days, returned as it came.
    AnafReply GetListaMesaje_eTransp(const std::string& urlMod, const std::string& nrZile,
                                     const std::string& cif);
    AnafReply GetListaMesaje_eTranspApi(const std::string& urlMod, const std::string& nrZile,
                                        const std::string& cif);
    // One row per element of "mesaje" into the field "mesaje" of `ds` (its JSON text), after
    // emptying the table; an empty list leaves the table as it was. Raises the first
    // "errorMessage" of "Errors", or when there is no "mesaje".
    static void ListaMesajeToDs_eTransp(const std::string& strListaMesaje,
                                        platform::memtable::MemTable& ds);
    // "YYYYMMDDHHmm" (more characters ignored) as a local date-time; raises the conversion error
    // for a part that is not a number or a date or time that does not exist.
    static platform::time::LocalDateTime DateResposeToDate(const std::string& pDateRespose);

  private:
    // The one path of every call: the certificate routine answers a server that asks for a
    // certificate; the answer is read once into the reply.
    AnafReply send(platform::http::Request request);
    // The operator's token for e-invoice calls, read anew for every call.
    std::string eFactToken();

    // One builder per endpoint, for both access modes.
    platform::http::Request spvListRequest(
        bool api, const std::string& urlMod, const std::string& path,
        const std::vector<std::pair<std::string, std::string>>& query,
        const std::string& token) const;
    platform::http::Request descarcareRequest(bool api, const std::string& urlMod,
                                              const std::string& idMesaj,
                                              const std::string& token) const;
    platform::http::Request transformareRequest(bool api, const std::string& kind,
                                                const std::string& pXml,
                                                const std::string& token) const;

    AnafReply listaMesaje(bool api, const std::string& urlMod, const std::string& nrZile,
                          const std::string& cif);
    AnafReply listaMesajeCuPag(bool api, const std::string& urlMod,
                               platform::time::LocalDateTime startTime,
                               platform::time::LocalDateTime endTime, const std::string& cif,
                               const std::string& nrPag);
    GetMesajResult download(SpvFamily family, bool api, const SpvDownload& d,
                            bool daNuScrieInQOR = false);
    void transform(bool api, const std::string& operation, const std::string& pXml,
                   const std::string& pIndexIncarcare, const std::string& pTipDocXml,
                   std::string& pFisier);
    bool readTime(const std::string& url, const char* member, platform::time::LocalDateTime& out);

    // Invoice upload, status and validation, one body for both access modes.
    AnafReply upload(bool api, const std::string& urlMod, const std::string& cif,
                     platform::pg::Date pDataDoc, const std::string& pTipDoc,
                     const std::string& pNrDoc, bool pExtern, bool pPersJuridica);
    AnafReply stare(bool api, const std::string& urlMod, platform::pg::Date pDataDoc,
                    const std::string& pTipDoc, const std::string& pNrDoc);
    Validare validare(bool api, const std::string& urlMod, platform::pg::Date pDataDoc,
                      const std::string& pTipDoc, const std::string& pNrDoc);
    std::string invoiceXml(platform::pg::Date pDataDoc, const std::string& pTipDoc,
                           const std::string& pNrDoc);

    TdmCon& dm_;
    std::string lastCertificateSerial_;
    platform::pg::Query dsDigitalCertif;  // :pSerialNo

    // e-Transport
    struct ETranspAction;
    AnafReply eTranspAction(bool api, const ETranspAction& action);
    AnafReply eTranspGet(bool api, const std::string& urlMod, const std::string& path);
    platform::http::Request eTranspRequest(bool api, bool bearer, const std::string& urlMod,
                                           const std::string& path, const std::string* xml,
                                           const std::string& token) const;
    AnafReply eTranspStare(bool api, const std::string& urlMod, const std::string& pIndexIncarcare,
                           platform::pg::Date pDataDoc, const std::string& pTipDoc,
                           const std::string& pNrDoc, int pScv,
                           platform::time::LocalDateTime pCand);
    TdmProcAnaf& journal(const std::string& operation) const;
    TdmProcAnaf* dmProcAnaf_ = nullptr;
};

// The application's client. The token renewal runs its generation through it; everything else
// is given the client by reference.
extern TfProcAnaf* fProcAnaf;

// ISO 8601 date-time reader: "2024-03-05T14:27:33.1234567", with or without a zone designator
// ("Z", "+02:00"). A value without zone is taken as written; one with an offset is converted to
// UTC. Returns nothing for a text that is not such a value.
std::optional<platform::time::LocalDateTime> parseIso8601(const std::string& text);
