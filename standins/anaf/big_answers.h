#pragma once
// Answers that test how a client copes with size and slowness: a body of any size streamed
// without being held, a gzip body that expands to far more than it weighs, and an answer that
// stops for a while after its first bytes.

#include <httplib.h>

#include <cstdint>
#include <string>

namespace standin {

// `size` bytes of filler: a JSON object or an XML element when `contentType` names JSON or XML
// and the size allows, else the letter a.
void answerFiller(httplib::Response& res, std::uint64_t size, const std::string& contentType);
// A gzip body (Content-Encoding: gzip) that inflates to `expanded` bytes of the same filler while
// weighing about a thousandth of that; made in moments whatever its size.
void answerGzipFiller(httplib::Response& res, std::uint64_t expanded,
                      const std::string& contentType);
// Sends the status, the headers and the first `after` bytes of the answer already in `res`,
// then waits `delayMs` before the rest (before the last byte when the body is shorter).
void stallAnswer(httplib::Response& res, std::uint64_t after, int delayMs);

}  // namespace standin
