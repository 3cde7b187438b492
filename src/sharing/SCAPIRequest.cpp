/*
 * Builds complete signed POST requests, either as an encoded form or as a multipart body around an
 * encrypted file; nothing is sent from here. Both builders validate the configuration first, then
 * take one timestamp and use that same text for the token and for the "timestamp" field, because
 * the token is a digest over it. multipartBody() runs the file through the cipher piece by piece
 * into a single output buffer. Failures come back as the Result.
 */
#include "sharing/SCAPIRequest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/base/Cipher.h"
#include "platform/base/Date.h"
#include "platform/base/PercentEncoding.h"
#include "sharing/SCAPIConfiguration.h"

namespace rh {

namespace sc_api_request_detail {

void setCommonHeaders(HttpRequest& request, const SCAPIConfiguration& configuration) {
    request.setValueForHttpHeaderField("User-Agent", configuration.userAgent());
    request.setValueForHttpHeaderField("Accept-Language", "zh-Hans;q=1, en;q=0.9");
    request.setValueForHttpHeaderField("Accept-Encoding", "gzip, deflate");
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Ends without a line break, so the file part can add its file name to the same line.
std::string partHeader(std::string_view name) { return "Content-Disposition: form-data; name=\"" + std::string(name) + "\""; }

}  // namespace sc_api_request_detail

std::string SCAPIRequest::timestampString() {
    const double ms = std::round(Date::now().secondsSince1970() * 1000.0);
    // A clock set before 1970 gives a negative number, and converting that to an unsigned type is
    // undefined, so it becomes 0.
    return std::to_string(static_cast<uint64_t>(ms < 0 ? 0 : ms));
}

// Escapes the separators too, so a value cannot be split into extra fields: "a&b" becomes "a%26b".
std::string SCAPIRequest::encodeQueryParam(std::string_view text) {
    return percentEncode(text, CharacterSet::alphanumerics());
}

std::string SCAPIRequest::encodeQuery(const SCFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        // From the first pair on, the text holds at least "=", so the separator is written even
        // after a pair with an empty key and value. The pairs (id, "a b") and (t, "1") give
        // "id=a%20b&t=1".
        if (!out.empty()) out += '&';
        out += encodeQueryParam(key) + "=" + encodeQueryParam(value);
    }
    return out;
}

Result<SCAPIRequest> SCAPIRequest::initWithConfiguration(const SCAPIConfiguration& configuration, std::string_view path,
                                                         std::string_view token, SCFields fields) {
    RH_TRY(configuration.validate());
    SCAPIRequest r;
    r.timestamp_ = timestampString();
    // The fields were taken by value, so the two signing fields extend this copy and follow the
    // caller's own.
    fields.emplace_back("req_token", configuration.dualHash(token, r.timestamp_));
    fields.emplace_back("timestamp", r.timestamp_);
    const std::string body = encodeQuery(fields);
    r.request_ = HttpRequest(configuration.baseURL() + std::string(path), "POST");
    // Counts the encoded text, so it has to come after encodeQuery().
    r.request_.setValueForHttpHeaderField("Content-Length", std::to_string(body.size()));
    sc_api_request_detail::setCommonHeaders(r.request_, configuration);
    r.request_.setValueForHttpHeaderField("Content-Type", "application/x-www-form-urlencoded");
    r.request_.setBody(std::string_view(body));
    r.request_.setSendsCredentials(true);  // every body holds the request token
    return r;
}

// Writes each delimiter at the end of the part before it, so the head stops right after the blank
// line of the file part and the cipher text follows directly. The token and timestamp passed in
// must belong together, as they are written without a check.
Result<Bytes> SCAPIRequest::multipartBody(const SCAPIConfiguration& configuration, std::string_view requestToken,
                                          std::string_view timestamp, const SCFields& fields,
                                          const std::string& filePath, std::string_view fileName) {
    using namespace sc_api_request_detail;
    const int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error(kBaseErrorDomain, BaseErrorCode::IO, "cannot read " + filePath);
    // Closes the descriptor on every way out, including the early returns hidden in the RH_
    // macros. It is declared after the failed-open test, so it only ever holds a valid descriptor.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Only for a regular file does st_size give the length of the content, so directories and
    // pipes are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error(kBaseErrorDomain, BaseErrorCode::IO, "cannot read " + filePath);
    const auto size = static_cast<size_t>(st.st_size);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::string b(kSnapchatBoundary);
    std::string head = "--" + b + "\r\n" + partHeader("req_token") + "\r\n\r\n" + std::string(requestToken) + "\r\n--" +
                       b + "\r\n" + partHeader("timestamp") + "\r\n\r\n" + std::string(timestamp) + "\r\n--" + b + "\r\n";
    // With no fields this adds nothing, and the delimiter after the timestamp leads straight into
    // the file part.
    for (const auto& [key, value] : fields) head += partHeader(key) + "\r\n\r\n" + value + "\r\n--" + b + "\r\n";
    head += partHeader("data") + "; filename=\"" + std::string(fileName) + "\"\r\n" +
            "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--" + b + "--\r\n";

    Bytes body;
    // Reserved for the final length, so the body need not be moved while it grows. PKCS#7 always
    // adds padding: 16 file bytes become 32, and so do 20.
    body.reserve(head.size() + aes128EcbCipherLength(size) + tail.size());
    append(body, head);
    // The span below points into this string, so it needs a name to outlive the call to make().
    const std::string key = configuration.encryptionKey();
    RH_ASSIGN_OR_RETURN(auto encryptor,
                        Aes128EcbEncryptor::make(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
    // The file is read through a read-only mapping of its pages in the page cache, straight into the
    // cipher, which writes into the body piece by piece (each piece stays in the processor's cache):
    // no copy of the file is made. A file that cannot be mapped is read in pieces instead.
    constexpr size_t kPiece = 128 * 1024;
    // mmap refuses a length of zero, so an empty file goes to the reading branch, whose loop then
    // runs no times.
    void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        // Unmaps on an early return as well, and, being declared later than the closer, before the
        // descriptor is closed.
        struct Unmap {
            void* at;
            size_t size;
            ~Unmap() { ::munmap(at, size); }
        } unmap{mapped, size};
        ::madvise(mapped, size, MADV_SEQUENTIAL);
        const auto* bytes = static_cast<const uint8_t*>(mapped);
        // A file of 300 KiB is passed on as 128, 128 and 44 KiB.
        for (size_t done = 0; done < size; done += kPiece) {
            RH_TRY(encryptor.update(std::span(bytes + done, std::min(kPiece, size - done)), body));
        }
    } else {
        Bytes piece(kPiece);
        for (size_t left = size; left > 0;) {
            const ssize_t n = ::read(fd, piece.data(), std::min(left, kPiece));
            // A read interrupted by a signal has consumed nothing and is tried again.
            if (n < 0 && errno == EINTR) continue;
            // Zero here means the file ended before the size taken above, so it fails instead of
            // producing a shortened upload.
            if (n <= 0) return Error(kBaseErrorDomain, BaseErrorCode::IO, "cannot read " + filePath);
            RH_TRY(encryptor.update(std::span(piece.data(), size_t(n)), body));
            // A read may return less than was asked for, so only the bytes received are counted.
            left -= size_t(n);
        }
    }
    // Writes the last padded block, so it must come before the closing delimiter is appended.
    RH_TRY(encryptor.finish(body));
    append(body, tail);
    return body;
}

// The fields are not extended here: multipartBody() takes the token and timestamp separately and
// writes them ahead of the fields. Validation comes first, so an incomplete configuration fails
// before the file is opened.
Result<SCAPIRequest> SCAPIRequest::initMultipartWithConfiguration(const SCAPIConfiguration& configuration,
                                                                  std::string_view path, std::string_view token,
                                                                  SCFields fields, const std::string& filePath,
                                                                  std::string_view fileName) {
    RH_TRY(configuration.validate());
    SCAPIRequest r;
    r.timestamp_ = timestampString();
    RH_ASSIGN_OR_RETURN(Bytes body, multipartBody(configuration, configuration.dualHash(token, r.timestamp_),
                                                  r.timestamp_, fields, filePath, fileName));
    r.request_ = HttpRequest(configuration.baseURL() + std::string(path), "POST");
    sc_api_request_detail::setCommonHeaders(r.request_, configuration);
    r.request_.setValueForHttpHeaderField("Content-Type", "multipart/form-data; boundary=" + std::string(kSnapchatBoundary));
    // Moved, because the body holds the whole encrypted file.
    r.request_.setBody(std::move(body));
    r.request_.setSendsCredentials(true);
    return r;
}

}  // namespace rh
