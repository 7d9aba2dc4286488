/*
 * Builds HTTP answers that stress a client: filler bodies of any size, a gzip body that expands
 * hugely, and a pause partway through an answer. Pieces keeps each distinct byte string once, with
 * a repeat count, and answers httplib's content-provider calls by mapping an offset to the right
 * piece. serve hands Pieces to the response through a shared_ptr that the provider lambda keeps
 * alive. answerGzipFiller depends on deflateAlone producing self-contained, byte-aligned deflate
 * chunks that can be laid end to end, and it builds the CRC by combining per-piece CRCs.
 * stallAnswer wraps whatever body or provider is already in the response, so it must run after the
 * answer is set.
 */
#include "big_answers.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace standin {
namespace {

// One MiB. answerGzipFiller compresses this unit once and repeats it in the answer.
constexpr std::uint64_t kUnit = 1 << 20;

// A body made of pieces, some repeated many times, served by offset without being joined.
struct Pieces {
    // The bytes sit behind a shared_ptr, so copying a Piece shares the string rather than
    // duplicating it, and times says how often the string follows itself.
    struct Piece {
        std::shared_ptr<const std::string> bytes;
        std::uint64_t times;
    };
    std::vector<Piece> list;

    void add(std::string bytes, std::uint64_t times = 1) {
        // Empty strings and zero counts are skipped. An absent prefix or suffix then costs
        // nothing, and write never takes `offset % 0`.
        if (!bytes.empty() && times)
            list.push_back({std::make_shared<const std::string>(std::move(bytes)), times});
    }
    std::uint64_t size() const {
        std::uint64_t total = 0;
        for (const auto& p : list) total += p.bytes->size() * p.times;
        return total;
    }
    // Writes up to `length` bytes from `offset`, at most 64 KiB at a time.
    bool write(std::uint64_t offset, std::uint64_t length, httplib::DataSink& sink) const {
        // Each call writes one run: the rest of the current copy of a piece, capped at 64 KiB. The
        // caller asks again from the advanced offset. For example, with an 11-byte prefix followed
        // by a 65536-byte piece repeated three times, offset 70000 skips the prefix (leaving
        // 69989), lands at 69989 % 65536 = 4453 and writes at most 61083 bytes.
        length = std::min<std::uint64_t>(length, 64 * 1024);
        for (const auto& p : list) {
            const std::uint64_t span = p.bytes->size() * p.times;
            if (offset >= span) {
                offset -= span;
                continue;
            }
            const std::uint64_t at = offset % p.bytes->size();
            const std::uint64_t n = std::min<std::uint64_t>(length, p.bytes->size() - at);
            return sink.write(p.bytes->data() + at, static_cast<std::size_t>(n));
        }
        // An offset at or past the total size matches no piece, and false ends the stream.
        return false;
    }
};

// The filler's layout is prefix, `middle` letters a, then suffix, and together they come to
// exactly the requested size.
struct Filler {
    std::string prefix, suffix;
    std::uint64_t middle = 0;  // letters a between them
};

Filler fillerOf(std::uint64_t size, const std::string& contentType) {
    Filler f;
    // "json" is tested first, so a content type naming both gets the JSON wrapper.
    if (contentType.find("json") != std::string::npos) {
        f.prefix = "{\"filler\":\"";
        f.suffix = "\"}";
    } else if (contentType.find("xml") != std::string::npos) {
        f.prefix = "<filler>";
        f.suffix = "</filler>";
    }
    // A size too small for the wrapper drops the wrapper, so middle cannot underflow. The JSON
    // wrapper is 11 + 2 = 13 bytes: size 10 gives 10 bare letters, and size 100 gives middle 87.
    if (size < f.prefix.size() + f.suffix.size()) f.prefix.clear(), f.suffix.clear();
    f.middle = size - f.prefix.size() - f.suffix.size();
    return f;
}

void serve(httplib::Response& res, Pieces pieces, const std::string& contentType) {
    // The body is computed once for Content-Length. The shared_ptr lets every copy of the provider
    // lambda read the same Pieces.
    const auto body = std::make_shared<const Pieces>(std::move(pieces));
    res.set_content_provider(
        static_cast<std::size_t>(body->size()), contentType,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return body->write(offset, length, sink);
        });
}

// Raw deflate of `text` from a fresh stream, so that it refers to nothing before it; ends on a
// byte boundary (`finish` false) or with the final block.
std::string deflateAlone(const std::string& text, bool finish) {
    z_stream z{};
    // windowBits -15 gives raw deflate with no zlib header or trailer, so the caller can frame the
    // chunks itself.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus a margin leaves room for the flush marker, so a single deflate call is
    // expected to consume all the input.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Each stream is fresh, so no back-reference reaches outside its chunk. Z_SYNC_FLUSH ends on a
    // byte boundary without a final block, so chunks can be laid end to end, and only the last
    // chunk uses Z_FINISH.
    const int rc = deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    // A sync flush that completes reports Z_OK and a finish reports Z_STREAM_END. Any other result
    // throws.
    if (rc != (finish ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate");
    return out;
}

// The gzip trailer stores its two 32-bit fields least significant byte first.
std::string littleEndian32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

std::uint32_t crcOf(const std::string& text) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

}  // namespace

void answerFiller(httplib::Response& res, std::uint64_t size, const std::string& contentType) {
    // The middle splits into whole 64 KiB runs plus a remainder. For example, middle 200000 gives
    // three runs of 65536 (196608 bytes) followed by 3392 letters.
    const Filler f = fillerOf(size, contentType);
    Pieces pieces;
    pieces.add(f.prefix);
    pieces.add(std::string(64 * 1024, 'a'), f.middle / (64 * 1024));
    pieces.add(std::string(f.middle % (64 * 1024), 'a'));
    pieces.add(f.suffix);
    serve(res, std::move(pieces), contentType);
}

void answerGzipFiller(httplib::Response& res, std::uint64_t expanded,
                      const std::string& contentType) {
    // The whole filler is the prefix, whole units of a, the rest of a and the suffix; each is
    // deflated on its own, so one compressed unit serves every repetition.
    const Filler f = fillerOf(expanded, contentType);
    const std::string unit(kUnit, 'a');
    // The remainder letters and the suffix share one final chunk, which carries the final-block
    // flag.
    const std::string tail = std::string(f.middle % kUnit, 'a') + f.suffix;
    const std::uint64_t units = f.middle / kUnit;
    // The gzip CRC covers the whole expanded text. It is folded together piece by piece with
    // crc32_combine, which needs the byte length of each added piece. For 1 GiB of JSON filler:
    // middle is 1073741811, which gives 1023 units and a tail of 1048563 + 2 bytes.
    auto crc = static_cast<uLong>(crcOf(f.prefix));
    const uLong unitCrc = crcOf(unit);
    for (std::uint64_t i = 0; i < units; ++i)
        crc = crc32_combine(crc, unitCrc, static_cast<z_off_t>(kUnit));
    crc = crc32_combine(crc, crcOf(tail), static_cast<z_off_t>(tail.size()));

    Pieces pieces;
    // The ten-byte header that opens the gzip member.
    pieces.add(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10));
    pieces.add(deflateAlone(f.prefix, false));
    // One compressed unit, repeated `units` times, stands for the whole run of letters.
    pieces.add(deflateAlone(unit, false), units);
    pieces.add(deflateAlone(tail, true));
    // The trailer holds the CRC, then the expanded size modulo 2^32.
    pieces.add(littleEndian32(static_cast<std::uint32_t>(crc)) +
               littleEndian32(static_cast<std::uint32_t>(expanded & 0xFFFFFFFFULL)));
    res.set_header("Content-Encoding", "gzip");
    serve(res, std::move(pieces), contentType);
}

void stallAnswer(httplib::Response& res, std::uint64_t after, int delayMs) {
    const auto wait = [delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    };
    // This branch takes an answer that is already streamed. It replaces the provider with one that
    // calls the old provider and adds the pause.
    if (res.content_provider_) {
        // A streamed answer: pass its bytes through, stopping once on the way.
        auto inner = std::move(res.content_provider_);
        const std::size_t size = res.content_length_;
        // stop is clamped to the last byte, so a body shorter than `after` still pauses before its
        // final byte. An empty body gives stop 0.
        const std::size_t stop =
            static_cast<std::size_t>(std::min<std::uint64_t>(after, size ? size - 1 : 0));
        // The flag is shared by every copy of the lambda, so the wait happens only once.
        auto stopped = std::make_shared<bool>(false);
        res.content_provider_ = [inner, stop, stopped, wait](std::size_t offset, std::size_t length,
                                                             httplib::DataSink& sink) {
            if (offset >= stop && !*stopped) {
                *stopped = true;
                wait();
            }
            // Before stop, the requested length is trimmed so no call crosses stop. The next call
            // then starts at stop and triggers the wait. With after 100, a request for 64 KiB at
            // offset 0 writes 100 bytes.
            return inner(offset, offset < stop ? std::min(length, stop - offset) : length, sink);
        };
        return;
    }
    // With neither a body nor a provider, the only effect is a delay before the answer goes out.
    if (res.body.empty()) return wait();
    const auto body = std::make_shared<const std::string>(std::move(res.body));
    res.body.clear();
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");  // set again with the provider
    // The body is non-empty here, so size - 1 cannot wrap.
    const std::size_t stop =
        static_cast<std::size_t>(std::min<std::uint64_t>(after, body->size() - 1));
    auto stopped = std::make_shared<bool>(false);
    res.set_content_provider(body->size(), type,
                             [body, stop, stopped, wait](std::size_t offset, std::size_t length,
                                                         httplib::DataSink& sink) {
                                 if (offset >= stop && !*stopped) {
                                     *stopped = true;
                                     wait();
                                 }
                                 // Before stop, a call writes everything up to stop. After stop,
                                 // it writes up to `length`. For a 10-byte body with after 100,
                                 // stop is 9: the first call writes bytes 0 to 8, and the second
                                 // call waits, then writes byte 9.
                                 const std::size_t end =
                                     offset < stop ? stop : std::min(body->size(), offset + length);
                                 return sink.write(body->data() + offset, end - offset);
                             });
}

}  // namespace standin
