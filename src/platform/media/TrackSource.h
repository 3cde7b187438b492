// TrackSource: a decoder over one track of an asset, the seam between assets and the readers and
// image generator above them. A file asset makes one over its own open file; a composition makes
// one that resolves its segments. Owned and used by one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"

struct AVFrame;

namespace rh {

struct AVFrameFree {
    void operator()(AVFrame* f) const;
};
using AVFrameRef = std::unique_ptr<AVFrame, AVFrameFree>;

// A decoded frame with its place on the track's timeline. The frame's own pts fields are not to be
// trusted by callers; use `pts` and `duration`.
struct DecodedFrame {
    AVFrameRef frame;  // null at the end of the track
    MediaTime pts;
    MediaTime duration;
    explicit operator bool() const { return frame != nullptr; }
};

// One stored packet of a track, as the demuxer sees it.
struct PacketIndexEntry {
    MediaTime pts;
    MediaTime dts;
    MediaTime duration;
    int64_t size = 0;
    bool keyFrame = false;
    bool discardable = false;  // before the start that the edit list shows
};

class TrackSource {
public:
    virtual ~TrackSource() = default;
    virtual const AssetTrack& track() const = 0;

    // Repositions without reopening: the next frame from nextFrame() is the first whose span
    // reaches `t` (a video frame on screen at t; the audio frame holding t). Before the track's
    // start it positions at the start; after its end the next frame is the end.
    virtual Status seek(const MediaTime& t) = 0;
    // The next decoded frame in presentation order (an empty one at the end). Frames the file's
    // edit list hides are never returned; times never go backwards.
    virtual Result<DecodedFrame> nextFrame() = 0;

    // Pass-through: the next stored packet in decode order (null at the end), with the same read
    // position as nextFrame (use one or the other). After seek(t) packets start at the key frame
    // at or before t.
    virtual Result<SampleBufferRef> nextPacket() = 0;
    // Declares that only packets will be read: seek then positions without decoding.
    virtual void setPassThrough() = 0;
    // Every packet of the track in decode order (reads the track through a separate handle).
    virtual Result<std::vector<PacketIndexEntry>> packetIndex() const = 0;
};

}  // namespace rh
