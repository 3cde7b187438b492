// PictureScaler: a pixel buffer of any format the players and decoders give turned into a BGRA
// bitmap of a chosen size in one libswscale pass (conversion and scaling together, bilinear), the
// converter's context kept between calls of the same shapes. What a layer showing video uses to
// hand the renderer a picture already at the size it is shown at.
//
// One owner thread at a time.
#pragma once

#include <memory>

#include "platform/base/Result.h"
#include "platform/graphics/Bitmap.h"
#include "platform/media/PixelBuffer.h"

namespace rh {

class PictureScaler {
public:
    PictureScaler();
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `buffer` at `width` x `height` pixels (each from 1 to 16384); its colour range and matrix
    // are read as the buffer's frame gives them, as for a conversion at its own size. `reuse`, when
    // it has that size, is written over (every pixel) instead of new memory.
    Result<Bitmap> bitmap(const PixelBuffer& buffer, int width, int height, Bitmap reuse = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
