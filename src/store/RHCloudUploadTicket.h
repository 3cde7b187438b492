// The upload tickets of a new klippet, as the service hands them out (mapped by the ticket
// mappings of RHObjectMapping):
// - RHCloudUploadTicket: one upload target (storage endpoint, path, header fields...);
// - RHCloudUploadParameters: the tickets of one klippet and the klippet itself.
// Plain records; one owner thread at a time (the klippet rows belong to the holder's context).
#pragma once

#include <memory>

#include "store/RecordAccessors.h"

namespace rh {

class Klippet;

class RHCloudUploadTicket : public Record {
public:
    static const RecordClass& description();
    RHCloudUploadTicket() : Record(description()) {}

    RH_RECORD_JSON(headers, setHeaders)        // dictionary of header field -> value
    RH_RECORD_STRING(resourcePath, setResourcePath)
    RH_RECORD_STRING(method, setMethod)
    RH_RECORD_JSON(parameters, setParameters)  // dictionary; not sent
    RH_RECORD_STRING(endpoint, setEndpoint)
    RH_RECORD_STRING(md5, setMd5)              // Base64 of the file's MD5 digest
    RH_RECORD_INT(length, setLength)           // bytes
    RH_RECORD_STRING(presignedUrl, setPresignedUrl)
};

class RHCloudUploadParameters : public Record {
public:
    static const RecordClass& description();
    RHCloudUploadParameters() : Record(description()) {}

    std::shared_ptr<Klippet> klippet() const;
    void setKlippet(std::shared_ptr<Klippet> klippet);
    std::shared_ptr<Klippet> localKlippet() const;  // set by the klippet's post action, not from JSON
    void setLocalKlippet(std::shared_ptr<Klippet> klippet);

    std::shared_ptr<RHCloudUploadTicket> videoTicket() const { return ticket("videoTicket"); }
    std::shared_ptr<RHCloudUploadTicket> videoCoverTicket() const { return ticket("videoCoverTicket"); }
    std::shared_ptr<RHCloudUploadTicket> trackCoverTicket() const { return ticket("trackCoverTicket"); }
    std::shared_ptr<RHCloudUploadTicket> trackPreviewTicket() const { return ticket("trackPreviewTicket"); }
    std::shared_ptr<RHCloudUploadTicket> videoPreviewTicket() const { return ticket("videoPreviewTicket"); }
    void setTicket(std::string_view key, std::shared_ptr<RHCloudUploadTicket> ticket);

private:
    std::shared_ptr<RHCloudUploadTicket> ticket(std::string_view key) const;
};

}  // namespace rh
