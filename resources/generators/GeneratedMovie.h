// The generators' silent H.264 movie writer: `frames` frames at `fps` frames per second, each drawn
// by `draw(buffer, index)` into one reused pixel buffer of `format`, the session ending at the last
// frame's end. Answers whether the file was written completely.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/Queues.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

// The size and frame count start at 0, so a caller has to set them. The running time is frames /
// fps: 45 frames at 15 per second last 3 seconds.
struct GeneratedMovieShape {
    FileType fileType = FileType::MPEG4;
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::BGRA;
    int fps = 30;
    int frames = 0;
    // When unset, no compression dictionary is passed at all.
    std::optional<int> maxKeyFrameInterval;
};

// Setup runs in a fixed order: the input and its adaptor are made, the input is added, then
// writing and the session start before the first frame is appended. Each checked step that fails
// ends the function with false.
inline bool writeGeneratedMovie(const std::string& path, const GeneratedMovieShape& shape,
                                const std::function<void(PixelBuffer&, int)>& draw) {
    // Clears away the movie of an earlier run; a path with no file is no error.
    std::filesystem::remove(path);
    auto writer = AssetWriter::make(path, shape.fileType);
    if (!writer.ok()) return false;
    Value settings = Value::dictionary();
    settings.set(std::string(kVideoCodecKey), std::string(kVideoCodecH264));
    settings.set(std::string(kVideoWidthKey), shape.width);
    settings.set(std::string(kVideoHeightKey), shape.height);
    if (shape.maxKeyFrameInterval) {
        Value compression = Value::dictionary();
        compression.set(std::string(kVideoMaxKeyFrameIntervalKey), *shape.maxKeyFrameInterval);
        settings.set(std::string(kVideoCompressionPropertiesKey), compression);
    }
    auto input = AssetWriterInput::make(MediaType::Video, settings);
    if (!input.ok()) return false;
    auto adaptor = AssetWriterInputPixelBufferAdaptor::make(*input);
    if (!adaptor.ok()) return false;
    (*writer)->addInput(*input);
    if (!(*writer)->startWriting()) return false;
    (*writer)->startSessionAtSourceTime(MediaTime::zero());
    // Since this one buffer serves all frames, whatever `draw` leaves unpainted still shows the
    // previous frame.
    auto frame = PixelBuffer::make(shape.width, shape.height, shape.format);
    if (!frame.ok()) return false;
    PixelBuffer& pb = **frame;
    for (int i = 0; i < shape.frames; ++i) {
        draw(pb, i);
        // Frame i is stamped i / fps seconds, so at 15 per second frame 30 appears at 2 s.
        if (!(*adaptor)->appendPixelBuffer(pb, MediaTime::make(i, shape.fps))) return false;
    }
    (*writer)->endSessionAtSourceTime(MediaTime::make(shape.frames, shape.fps));
    (*input)->markAsFinished();
    // finishWriting reports through a callback, so the calling thread blocks here until it has
    // run. The wait also keeps `done` alive, which the callback holds by reference.
    Semaphore done;
    (*writer)->finishWriting([&done] { done.signal(); });
    done.wait();
    // The callback only says that writing has ended; the status tells whether it succeeded.
    return (*writer)->status() == AssetWriterStatus::Completed;
}

}  // namespace rh
