// SCBlob: a received snap's media as the service hands it over, told apart by its first two bytes:
// FF D8 a JPEG picture (SCImageBlob, "jpg"), 00 00 an MP4 video (SCVideoBlob, "mp4"). Part of the
// receive side, which nothing in the app calls. Plain values.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Value.h"

namespace rh {

class SCBlob {
public:
    virtual ~SCBlob() = default;
    // nullptr for bytes of any other kind.
    static std::shared_ptr<SCBlob> blobWithData(Bytes data);
    const Bytes& data() const { return data_; }
    virtual std::string fileExtension() const = 0;

protected:
    explicit SCBlob(Bytes data) : data_(std::move(data)) {}

private:
    Bytes data_;
};

class SCImageBlob final : public SCBlob {
public:
    explicit SCImageBlob(Bytes data) : SCBlob(std::move(data)) {}
    std::string fileExtension() const override { return "jpg"; }
};

class SCVideoBlob final : public SCBlob {
public:
    explicit SCVideoBlob(Bytes data) : SCBlob(std::move(data)) {}
    std::string fileExtension() const override { return "mp4"; }
};

}  // namespace rh
