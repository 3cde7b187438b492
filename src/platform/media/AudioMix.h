// AudioMix: per-track volumes for mixing an asset's audio tracks (readers, export sessions,
// players). A track without input parameters plays at volume 1. Volumes hold from their time on
// (the Parts set them once, from time 0).
#pragma once

#include <vector>

#include "platform/media/VideoComposition.h"

namespace rh {

struct AudioMixInputParameters {
    int32_t trackID = 0;
    SteppedValue<double> volume{{}, 1.0};

    static AudioMixInputParameters forTrack(int32_t trackID) {
        AudioMixInputParameters p;
        p.trackID = trackID;
        return p;
    }
    void setVolume(double v, const MediaTime& atTime = MediaTime::zero()) { volume.set(v, atTime); }
};

struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;

    double volumeOf(int32_t trackID, const MediaTime& t) const {
        for (const auto& p : inputParameters)
            if (p.trackID == trackID) return p.volume.at(t);
        return 1.0;
    }
};

}  // namespace rh
