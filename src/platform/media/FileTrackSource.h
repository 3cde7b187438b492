// The track source of a file asset: its own libavformat handle on the file (other streams
// discarded) and a decoder opened on first use. Owned by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/media/TrackSource.h"

namespace rh {

class FileTrackSource final : public TrackSource {
public:
    static Result<std::unique_ptr<FileTrackSource>> open(const std::string& path, const AssetTrack& track);
    ~FileTrackSource() override;

    const AssetTrack& track() const override { return track_; }
    Status seek(const MediaTime& t) override;
    Result<DecodedFrame> nextFrame() override;
    Result<SampleBufferRef> nextPacket() override;
    void setPassThrough() override;
    Result<std::vector<PacketIndexEntry>> packetIndex() const override;

    // Decoder threads (0: libavcodec chooses). Takes effect when the decoder opens.
    void setDecoderThreads(int threads) { decoderThreads_ = threads; }
    // Until the next seek, reads as if the track ended at key frame `keyFrame`: its packet is not
    // decoded, the decoder is drained of the frames before it instead, and the last of them lasts
    // up to it. For a caller that repositions next anyway (a player reading backwards) and knows
    // that no frame before the key frame is decoded after it (a closed group of pictures).
    void endBeforeKeyFrame(const MediaTime& keyFrame);

private:
    FileTrackSource() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    AssetTrack track_;
    int decoderThreads_ = 0;
};

}  // namespace rh
