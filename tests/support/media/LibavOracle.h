// An independent check of written files: a bare libav demux-and-decode loop that shares no code
// with the media layer's readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rh::test {

struct OracleVideoFrame {
    double pts = 0;     // seconds
    int index = -1;     // read from the luma plane
    char pictType = '?';
    bool key = false;
};

struct OracleResult {
    bool ok = false;
    std::string error;
    // Video.
    int width = 0, height = 0;
    int profile = -1, level = -1;
    bool cabac = false;
    int reorderDepth = 0;  // frames the stream may reorder (0: no B-frames allowed)
    std::vector<OracleVideoFrame> frames;  // in presentation order
    std::vector<int64_t> keyPacketIndexes;  // decode-order indexes of key packets
    int64_t videoPacketBytes = 0;
    double videoDuration = 0;
    std::vector<int32_t> displayMatrix;    // 9 values when present
    // Audio (first channel, as decoded, with the file's edit list applied by the demuxer).
    int sampleRate = 0, channels = 0;
    std::string audioCodec;
    std::vector<float> audio;
    double audioStart = 0;  // seconds of the first decoded sample
};

OracleResult oracleDecode(const std::string& path);

// Copies the packets of `source` into a Matroska file whose video stream carries the metadata tag
// "rotate" with the given text and no display matrix (the form older recorders leave). Answers an
// error text, empty on success.
std::string remuxWithRotateTag(const std::string& source, const std::string& destination, const std::string& rotate);

}  // namespace rh::test
