// A colour cube of dimension 64 that warms pictures (red up 10 %, blue down 15 %), for the media
// benchmarks that run pictures through a colour filter. Header only: include it from a program that
// links the media layer.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/media/Filter.h"

namespace rh::bench {

inline FilterCubeData warmCube() {
    auto cube = std::make_shared<std::vector<float>>(64 * 64 * 64 * 4);
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) {
                size_t i = ((size_t(b) * 64 + size_t(g)) * 64 + size_t(r)) * 4;
                (*cube)[i] = std::min(1.f, r / 63.f * 1.1f);
                (*cube)[i + 1] = g / 63.f;
                (*cube)[i + 2] = b / 63.f * 0.85f;
                (*cube)[i + 3] = 1;
            }
    return cube;
}

}  // namespace rh::bench
