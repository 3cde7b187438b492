/*
 * Builds requests in three steps: check the method and URL, copy the serialiser's header fields
 * and time-out, then place the parameters. Parameters are first flattened into key/value pairs,
 * which end up as a query string, a form body or multipart parts; the JSON serialiser skips the
 * flattening and writes the Value as it stands. requestWithMethod does the common work and calls
 * the subclass's encodeBody when the method is not in the URI set. The multipart builder reuses it
 * with null parameters and puts its own body in afterwards.
 */
#include "platform/net/RequestSerializer.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include "platform/net/NetError.h"
#include "platform/net/UrlParts.h"

namespace rh {

namespace {

// Recurses with the key built so far; an empty key marks the top level, where names go out without
// brackets. {"a": {"b": [1, 2]}} gives "a[b][]" twice, with "1" and then "2". An empty dictionary
// or array adds no pair, so such a parameter disappears from the output.
void flatten(const std::string& key, const Value& value, std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
    if (const auto* dict = value.ifDictionary()) {
        for (const auto& [k, v] : *dict) flatten(key.empty() ? k : key + "[" + k + "]", v, out);
    } else if (const auto* array = value.ifArray()) {
        for (const auto& v : *array) flatten(key + "[]", v, out);
    } else if (value.isNull()) {
        // nullopt is kept apart from the empty string: the query writer turns the first into "key"
        // and the second into "key=".
        out.emplace_back(key, std::nullopt);
    } else if (const auto* data = value.ifData()) {
        // The raw bytes are taken, not a text form of them; percent-escaping makes them fit for a
        // query later, and a multipart part carries them unchanged.
        out.emplace_back(key, std::string(data->begin(), data->end()));
    } else {
        out.emplace_back(key, value.stringValue());
    }
}

// An array at the top level has no key to write, so it yields no pairs here; of the encodings in
// this file, JSON is the one that can carry it.
std::vector<std::pair<std::string, std::optional<std::string>>> pairsOf(const Value& parameters) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (parameters.isDictionary()) flatten("", parameters, out);
    return out;
}

std::string quoteForDisposition(std::string_view s) {
    // A quote or line break inside a name would end the field early: escape them.
    std::string out;
    // Other bytes, UTF-8 sequences included, pass through unchanged; a"b becomes a%22b.
    for (char c : s) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}

}  // namespace

std::string percentEscapeQueryComponent(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: from 0x80 up a signed char would be negative, which isalnum does
    // not accept and which would index hex out of range.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == '?') {
            out += char(c);
        } else {
            out += '%';
            // High half first: '[' is 0x5B, so 5 and 11 pick '5' and 'B', giving "%5B". A space
            // becomes "%20", not '+'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string queryStringFromParameters(const Value& parameters) {
    std::string out;
    for (const auto& [key, value] : pairsOf(parameters)) {
        if (!out.empty()) out += '&';
        out += percentEscapeQueryComponent(key);
        if (value) out += "=" + percentEscapeQueryComponent(*value);
    }
    return out;
}

std::string base64EncodeForHttp(std::string_view bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes at the end. Four bytes need 4 * 2 + 1 = 9, and the call returns 8, so the resize
    // below cuts the NUL off again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

// ---- MultipartFormData ----

MultipartFormData::MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {}

// The boundary must not occur inside a part, or the receiver would end that part there. It is
// drawn anew for each form that is not given one: 9 fixed characters and 16 hex digits.
std::string MultipartFormData::makeBoundary() {
    unsigned char r[8];
    RAND_bytes(r, sizeof r);
    char buf[64];
    std::snprintf(buf, sizeof buf, "Boundary+%02X%02X%02X%02X%02X%02X%02X%02X", r[0], r[1], r[2], r[3], r[4], r[5],
                  r[6], r[7]);
    return buf;
}

void MultipartFormData::appendPart(HttpHeaders headers, Bytes body) {
    // The empty file path is what marks a part as held in memory; bodySegments decides by it.
    parts_.push_back(Part{std::move(headers), std::move(body), {}});
}

void MultipartFormData::appendPartWithFormData(Bytes data, std::string_view name) {
    HttpHeaders h;
    h.set("Content-Disposition", "form-data; name=\"" + quoteForDisposition(name) + "\"");
    appendPart(std::move(h), std::move(data));
}

void MultipartFormData::appendPartWithFileData(Bytes data, std::string_view name, std::string_view fileName,
                                               std::string_view mimeType) {
    HttpHeaders h;
    h.set("Content-Disposition", "form-data; name=\"" + quoteForDisposition(name) + "\"; filename=\"" +
                                     quoteForDisposition(fileName) + "\"");
    h.set("Content-Type", mimeType);
    appendPart(std::move(h), std::move(data));
}

Status MultipartFormData::appendPartWithFile(const std::string& path, std::string_view name,
                                             std::string_view fileName, std::string_view mimeType) {
    struct stat st {};
    // Follows symbolic links and refuses whatever is not a regular file, such as a directory or a
    // pipe, whose length could not be told in advance.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return urlError(UrlErrorCode::CannotOpenFile, "cannot read the file of part " + std::string(name));
    }
    HttpHeaders h;
    h.set("Content-Disposition", "form-data; name=\"" + quoteForDisposition(name) + "\"; filename=\"" +
                                     quoteForDisposition(fileName) + "\"");
    h.set("Content-Type", mimeType);
    // The path alone is stored, with an empty body, so the file must stay in place until the
    // request has been sent.
    parts_.push_back(Part{std::move(h), {}, path});
    return okStatus();
}

// In-memory bytes gather in one pending buffer, which is cut only where a file has to come
// between. One plain field followed by one file gives three segments: the field with the file's
// part header, the file, and the closing text. The parts are copied, not consumed, so this can be
// called again.
std::vector<BodySegment> MultipartFormData::bodySegments() const {
    std::vector<BodySegment> out;
    Bytes pending;
    auto text = [&](std::string_view s) { pending.insert(pending.end(), s.begin(), s.end()); };
    for (const auto& part : parts_) {
        text("--" + boundary_ + "\r\n");
        for (const auto& [name, value] : part.headers.fields()) text(name + ": " + value + "\r\n");
        text("\r\n");
        if (part.filePath.empty()) {
            pending.insert(pending.end(), part.body.begin(), part.body.end());
        } else {
            // The file's own header and blank line are already in the buffer and must leave before
            // the file does, as the segments are sent in this order.
            out.push_back(BodySegment{std::move(pending), {}});
            // A moved-from vector holds an unspecified value; clearing it makes it surely empty
            // for the text that follows.
            pending.clear();
            out.push_back(BodySegment{{}, part.filePath});
        }
        // This line break belongs to the next delimiter, not to the part's content.
        text("\r\n");
    }
    text("--" + boundary_ + "--\r\n");
    out.push_back(BodySegment{std::move(pending), {}});
    return out;
}

// ---- RequestSerializer ----

void RequestSerializer::setValueForHttpHeaderField(std::string_view name, std::string_view value) {
    headers_.set(name, value);
}

void RequestSerializer::setAuthorizationHeaderFieldWithUsernamePassword(std::string_view user,
                                                                        std::string_view password) {
    std::string credentials = std::string(user) + ":" + std::string(password);
    headers_.set("Authorization", "Basic " + base64EncodeForHttp(credentials));
}

Result<HttpRequest> RequestSerializer::requestWithMethod(std::string_view method, std::string_view url,
                                                         const Value& parameters) const {
    if (method.empty()) return Error::invalidArgument("request without method");
    // Parsing serves as a check here; the request gets the URL text as the caller wrote it.
    RH_TRY(parseHttpUrl(url));
    HttpRequest request{std::string(url), std::string(method)};
    request.setTimeoutInterval(timeoutInterval_);
    for (const auto& [name, value] : headers_.fields()) {
        // A field that the new request already has is left alone, so the serialiser's value fills
        // gaps and does not replace.
        if (!request.headers().contains(name)) request.headers().set(name, value);
    }
    if (!parameters.isNull() && !parameters.isDictionary() && !parameters.isArray()) {
        return Error::invalidArgument("parameters must be a dictionary");
    }
    // The match is exact and case-sensitive: "get" is not in the set and would take the body path.
    if (httpMethodsEncodingParametersInUri.count(std::string(method))) {
        std::string query = queryStringFromParameters(parameters);
        // Without pairs the URL stays untouched, so no bare '?' is added.
        if (!query.empty()) request.setUrl(appendQuery(request.url(), query));
    } else if (!parameters.isNull()) {
        RH_TRY(encodeBody(request, parameters));
    }
    return request;
}

Result<HttpRequest> RequestSerializer::multipartFormRequestWithMethod(
    std::string_view method, std::string_view url, const Value& parameters,
    const std::function<void(MultipartFormData&)>& fill) const {
    // Must be refused before requestWithMethod, which would accept such a method and build a
    // request for it.
    if (httpMethodsEncodingParametersInUri.count(std::string(method))) {
        return Error::invalidArgument("multipart body on a method without body");
    }
    // The null Value makes requestWithMethod add neither query nor body; the parameters become
    // parts below.
    RH_ASSIGN_OR_RETURN(HttpRequest request, requestWithMethod(method, url, Value()));
    MultipartFormData form;
    for (const auto& [key, value] : pairsOf(parameters)) {
        // A part has no counterpart to the bare key of a query, so a null parameter is sent as a
        // part with an empty body.
        std::string v = value.value_or("");
        form.appendPartWithFormData(Bytes(v.begin(), v.end()), key);
    }
    if (fill) fill(form);
    request.setBodySegments(form.bodySegments());
    // Set without asking whether a value exists, unlike in encodeBody: the field has to name the
    // boundary used in this body.
    request.headers().set("Content-Type", form.contentType());
    RH_TRY(request.bodyLength());  // every file part must still be readable
    return request;
}

Status FormRequestSerializer::encodeBody(HttpRequest& request, const Value& parameters) const {
    // A Content-Type configured on the serialiser has been copied in by now and takes precedence.
    if (!request.headers().contains("Content-Type")) {
        request.headers().set("Content-Type", "application/x-www-form-urlencoded");
    }
    request.setBody(queryStringFromParameters(parameters));
    return okStatus();
}

Status JsonRequestSerializer::encodeBody(HttpRequest& request, const Value& parameters) const {
    if (!request.headers().contains("Content-Type")) request.headers().set("Content-Type", "application/json");
    // Nested dictionaries and arrays keep their structure here; the "key[sub]" flattening is not
    // applied.
    request.setBody(parameters.toJson());
    return okStatus();
}

}  // namespace rh
