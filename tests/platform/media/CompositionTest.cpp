// Compositions: the insertion rule, empty time, scaling, removal, snapshots, flattening, and reading
// compositions through readers and the image generator.
#include <gtest/gtest.h>

#include "platform/media/AssetImageGenerator.h"
#include "platform/media/AssetReader.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::composition_test {

// Builds edits from one short synthetic clip and checks them from two sides: the segment lists a
// track holds after inserting, scaling and removing, and the pictures and sound that readers and
// the image generator give back. Times are exact fractions, so segments, durations and picture
// times are compared for equality; only the sound length has a tolerance. The clip is written once
// for the suite, and tests share its path rather than an open asset. Edits go to a mutable
// composition, while reading goes through a copy of it.
MediaTime ct(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }
MediaTimeRange cr(MediaTime s, MediaTime e) { return MediaTimeRange::fromStartEnd(s, e); }

// One clip of 30 frames (1 s) whose sound ends at 0.9 s, shared by the tests.
class CompositionTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Only type, size and sound length are set
    // here; frame count and rate stay at the helper's defaults, on which the picture counts below
    // (30 for the whole clip) depend.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        path_ = dir_->file("clip.mov");
        test::SyntheticMovie spec;
        spec.type = FileType::QuickTimeMovie;
        spec.width = 96;
        spec.height = 160;
        spec.audioSeconds = 0.9;
        ASSERT_TRUE(test::writeSyntheticMovie(path_, spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Makes a new asset object at each call. An insert refuses a track that came from another
    // object, so a caller that needs both the asset and one of its tracks must keep one result and
    // use it for both.
    static AssetRef clip() { return URLAsset::make(path_, {true}); }
    static AssetTrack videoOf(const AssetRef& a) { return a->tracksWithMediaType(MediaType::Video).at(0); }
    static AssetTrack audioOf(const AssetRef& a) { return a->tracksWithMediaType(MediaType::Audio).at(0); }
    // (frame index, pts) of every picture the composition shows.
    static std::vector<std::pair<int, MediaTime>> pictures(const AssetRef& asset) {
        auto reader = *AssetReader::make(asset);
        auto out = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).at(0),
                                                 Value{{std::string(kPixelFormatKey), Value("BGRA")}});
        // The output is attached before reading starts, and is then drained until it gives no more
        // buffers.
        reader->addOutput(out);
        EXPECT_TRUE(reader->startReading());
        std::vector<std::pair<int, MediaTime>> v;
        while (auto s = out->copyNextSampleBuffer()) v.push_back({test::readFrameIndex(*s->imageBuffer()), s->presentationTimeStamp()});
        // The loop ends on a missing buffer, which by itself does not tell the end of the media
        // from a failure; the status does.
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
        return v;
    }
    // A raw pointer, so that the folder lives exactly from suite set-up to tear-down and not until
    // static destruction.
    static inline test::TempDir* dir_ = nullptr;
    static inline std::string path_;
};

// Segments as "[target start, end) <- [source start, end)" in seconds, "empty" for empty time.
std::vector<std::string> describeSegments(const CompositionTrack& t) {
    std::vector<std::string> out;
    // "%.3g" keeps three significant digits, enough to write the boundaries used here, such as
    // 0.125 or 1.8, in full. Boundaries that differ only beyond that would print alike.
    char buf[128];
    for (const auto& s : t.segments()) {
        if (s.isEmpty())
            std::snprintf(buf, sizeof buf, "[%.3g,%.3g) empty", s.targetRange.start.seconds(), s.targetRange.end().seconds());
        else
            std::snprintf(buf, sizeof buf, "[%.3g,%.3g) <- [%.3g,%.3g)", s.targetRange.start.seconds(),
                          s.targetRange.end().seconds(), s.sourceRange.start.seconds(), s.sourceRange.end().seconds());
        out.push_back(buf);
    }
    return out;
}

// Each case runs its inserts in order on a fresh track. A range past the asset's duration is
// refused, but one that only outruns the track is padded: [0,1) of sound ending at 0.9 gives a
// segment to 0.9 and empty time to 1. An insert at 0.5 into [0,1) splits that segment there, and
// its second half moves to [1,1.5), still showing source [0.5,1).
TEST_F(CompositionTest, InsertionRule) {
    struct Insert {
        MediaTimeRange range;
        MediaTime at;
    };
    struct Case {
        const char* name;
        MediaType type;
        std::vector<Insert> inserts;
        // Only the last insert may be refused; the ones before it must succeed, since they prepare
        // the track for it.
        bool lastFails;
        // The track after all inserts. Where the last one is refused, this is what the earlier
        // ones left, so it also shows that a failed insert changes nothing.
        std::vector<std::string> segments;
    } cases[] = {
        {"whole picture", MediaType::Video, {{cr(ct(0, 1), ct(1, 1)), ct(0, 1)}}, false, {"[0,1) <- [0,1)"}},
        {"sound past its track's end is empty", MediaType::Audio, {{cr(ct(0, 1), ct(1, 1)), ct(0, 1)}}, false,
         {"[0,0.9) <- [0,0.9)", "[0.9,1) empty"}},
        {"past the asset's duration", MediaType::Video,
         {{cr(ct(0, 1), ct(1, 2)), ct(0, 1)}, {cr(ct(1, 2), ct(3, 2)), ct(1, 2)}}, true, {"[0,0.5) <- [0,0.5)"}},
        {"after the end leaves a gap of empty time", MediaType::Video, {{cr(ct(0, 1), ct(1, 2)), ct(2, 1)}}, false,
         {"[0,2) empty", "[2,2.5) <- [0,0.5)"}},
        {"inside pushes the rest later", MediaType::Video,
         {{cr(ct(0, 1), ct(1, 1)), ct(0, 1)}, {cr(ct(0, 1), ct(1, 2)), ct(1, 2)}}, false,
         {"[0,0.5) <- [0,0.5)", "[0.5,1) <- [0,0.5)", "[1,1.5) <- [0.5,1)"}},
        {"negative start", MediaType::Video, {{cr(ct(-1, 10), ct(1, 2)), ct(0, 1)}}, true, {}},
        {"empty range", MediaType::Video, {{cr(ct(1, 2), ct(1, 2)), ct(0, 1)}}, true, {}},
        {"invalid time", MediaType::Video, {{cr(ct(0, 1), ct(1, 2)), MediaTime::invalid()}}, true, {}},
    };
    for (const auto& c : cases) {
        auto comp = MutableComposition::make();
        auto* track = comp->addMutableTrack(c.type);
        auto asset = clip();
        AssetTrack source = c.type == MediaType::Video ? videoOf(asset) : audioOf(asset);
        for (size_t i = 0; i < c.inserts.size(); ++i) {
            Status s = track->insertTimeRange(c.inserts[i].range, asset, source, c.inserts[i].at);
            bool last = i + 1 == c.inserts.size();
            EXPECT_EQ(s.ok(), !(last && c.lastFails)) << c.name;
            if (!s.ok()) {
                // Negative, empty, invalid and overlong ranges share this one code.
                EXPECT_EQ(s.error().code(), int64_t(MediaErrorCode::OutOfRange)) << c.name;
            }
        }
        EXPECT_EQ(describeSegments(*track), c.segments) << c.name;
        // Holds for an empty segment list too, as in the cases whose only insert is refused.
        EXPECT_TRUE(track->validateSegments().ok()) << c.name;
    }
}

TEST_F(CompositionTest, WrongTracksAndMissingSourcesAreRefused) {
    auto comp = MutableComposition::make();
    auto* video = comp->addMutableTrack(MediaType::Video);
    auto asset = clip();
    // A sound track offered to a video track: the range is fine, so the refusal comes from the
    // media type.
    Status wrongType = video->insertTimeRange(cr(ct(0, 1), ct(1, 2)), asset, audioOf(asset), ct(0, 1));
    ASSERT_FALSE(wrongType.ok());
    EXPECT_EQ(wrongType.error().code(), int64_t(MediaErrorCode::NoSuchTrack));
    // clip() opens the same file again, yet the track belongs to the other object. The same path
    // is not enough.
    EXPECT_FALSE(video->insertTimeRange(cr(ct(0, 1), ct(1, 2)), clip(), videoOf(asset), ct(0, 1)).ok())
        << "a track of another asset object";
    // Making an asset for a path with no file still gives an object; the failure shows at the
    // insert below.
    auto missing = URLAsset::make(dir_->file("missing.mov"));
    Status s = comp->insertTimeRange(cr(ct(0, 1), ct(1, 2)), missing, ct(0, 1));
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(video->segments().empty());
    // The composition has no content yet, so both calls name a range it does not cover as well as
    // a zero or invalid new duration.
    EXPECT_FALSE(comp->scaleTimeRange(cr(ct(0, 1), ct(1, 2)), ct(0, 1)).ok());
    EXPECT_FALSE(comp->scaleTimeRange(cr(ct(0, 1), ct(1, 2)), MediaTime::invalid()).ok());
}

// One composition goes through all the steps, so each expectation builds on the state the previous
// edit left.
TEST_F(CompositionTest, WholeAssetsScalingRemovalAndSnapshots) {
    auto comp = MutableComposition::make();
    ASSERT_TRUE(comp->insertTimeRange(cr(ct(0, 1), ct(1, 1)), clip(), ct(0, 1)).ok());
    // Inserting an asset into the composition itself makes a track for each of the clip's two. The
    // IDs used below follow: 1 is the picture, 2 the sound.
    ASSERT_EQ(comp->tracks().size(), 2u);
    EXPECT_EQ(comp->duration(), ct(1, 1));
    auto snapshot = comp->copy();

    ASSERT_TRUE(comp->scaleTimeRange(cr(ct(0, 1), ct(1, 1)), ct(2, 1)).ok());
    EXPECT_EQ(comp->duration(), ct(2, 1));
    // Doubling the time stretches target ranges only: the end of the sound moves from 0.9 to 1.8
    // and the empty tail grows from 0.1 to 0.2 s, while the source range stays [0,0.9).
    EXPECT_EQ(describeSegments(*comp->mutableTrack(2)), (std::vector<std::string>{"[0,1.8) <- [0,0.9)", "[1.8,2) empty"}));
    ASSERT_TRUE(comp->scaleTimeRange(cr(ct(0, 1), ct(2, 1)), ct(1, 4)).ok());
    EXPECT_EQ(comp->duration(), ct(1, 4));
    EXPECT_EQ(snapshot->duration(), ct(1, 1)) << "a copy does not follow later edits";

    ASSERT_TRUE(comp->removeTimeRange(cr(ct(0, 1), ct(1, 8))).ok());
    EXPECT_EQ(comp->duration(), ct(1, 8));
    // The clip's 1 s now plays in 0.25 s, so removing the first 0.125 s drops half of the source.
    // What is left shows [0.5,1) and moves up to 0.
    EXPECT_EQ(describeSegments(*comp->mutableTrack(1)), (std::vector<std::string>{"[0,0.125) <- [0.5,1)"}));
    comp->removeTrack(2);
    EXPECT_EQ(comp->tracks().size(), 1u);
    EXPECT_EQ(comp->tracks()[0].naturalSize, (Size{96, 160}));
}

TEST_F(CompositionTest, ScaledPicturesAreRetimed) {
    struct Case {
        MediaTime toDuration;
        // The clip's picture k sits at k/30. Squeezed to half a second it moves to k/60, stretched
        // to two seconds to k/15; none is dropped or repeated.
        int32_t frameScale;  // picture k at k / frameScale
    } cases[] = {{ct(1, 2), 60}, {ct(2, 1), 15}};
    for (const auto& c : cases) {
        auto comp = MutableComposition::make();
        ASSERT_TRUE(comp->insertTimeRange(cr(ct(0, 1), ct(1, 1)), clip(), ct(0, 1)).ok());
        ASSERT_TRUE(comp->scaleTimeRange(cr(ct(0, 1), ct(1, 1)), c.toDuration).ok());
        auto pics = pictures(comp->copy());
        ASSERT_EQ(pics.size(), 30u);
        for (int k = 0; k < 30; ++k) {
            EXPECT_EQ(pics[size_t(k)].first, k);
            EXPECT_EQ(pics[size_t(k)].second, ct(k, c.frameScale)) << k;
        }
    }
}

TEST_F(CompositionTest, ReadersFollowSegmentsAcrossFilesAndNestedCompositions) {
    // [0, 0.5) shows source [0.5, 1), then the whole clip from 0.5.
    auto inner = MutableComposition::make();
    ASSERT_TRUE(inner->insertTimeRange(cr(ct(0, 1), ct(1, 1)), clip(), ct(0, 1)).ok());
    // Inserted at 0 as well, so it pushes the whole clip to 0.5 and comes first, although it was
    // added second.
    ASSERT_TRUE(inner->insertTimeRange(cr(ct(1, 2), ct(1, 1)), clip(), ct(0, 1)).ok());
    auto pics = pictures(inner->copy());
    // 15 pictures (15 to 29) from the half-second piece and 30 from the whole clip.
    ASSERT_EQ(pics.size(), 45u);
    EXPECT_EQ(pics[0], std::make_pair(15, ct(0, 1)));
    EXPECT_EQ(pics[15].first, 0);
    EXPECT_EQ(pics[15].second, ct(1, 2));
    EXPECT_EQ(pics[44].first, 29);

    // A composition inserted into another is flattened onto the files.
    auto outer = MutableComposition::make();
    // Inner [0.25,0.75) crosses the join at 0.5. It starts at source 0.75 s, which is 22.5 frames
    // in, so picture 22, still showing at the cut, is included.
    ASSERT_TRUE(outer->insertTimeRange(cr(ct(1, 4), ct(3, 4)), inner->copy(), ct(0, 1)).ok());
    for (const auto& t : outer->compositionTracks())
        for (const auto& s : t.segments()) EXPECT_TRUE(s.isEmpty() || dynamic_cast<URLAsset*>(s.sourceAsset.get()));
    auto nested = pictures(outer->copy());
    ASSERT_EQ(nested.size(), 16u);  // 22..29 from the first segment, 0..7 from the second
    EXPECT_EQ(nested[0].first, 22);
    EXPECT_EQ(nested[7].first, 29);
    EXPECT_EQ(nested[8].first, 0);

    // Sound: 0.9 s of the clip then the clip's missing tail as silence-free empty time.
    auto snapshot = inner->copy();
    auto out = *AssetReaderTrackOutput::make(snapshot->tracksWithMediaType(MediaType::Audio).at(0),
                                             Value{{std::string(kAudioFormatIDKey), Value("lpcm")},
                                                   {std::string(kAudioSampleRateKey), Value(44100)},
                                                   {std::string(kAudioNumberOfChannelsKey), Value(1)},
                                                   {std::string(kLinearPCMBitDepthKey), Value(32)},
                                                   {std::string(kLinearPCMIsFloatKey), Value(true)}});
    // The reader is made for the same snapshot that the output's track came from.
    auto soundReader = *AssetReader::make(snapshot);
    soundReader->addOutput(out);
    ASSERT_TRUE(soundReader->startReading());
    // The first segment's source [0.5,1) has sound only up to 0.9, hence 0.4 s. At 44100 Hz the
    // total is about 57330 samples, give or take 2048 (some 46 ms).
    int64_t samples = 0;
    while (auto s = out->copyNextSampleBuffer()) samples += s->numSamples();
    // 0.4 s from the first segment, 0.9 s from the second.
    EXPECT_NEAR(double(samples), 1.3 * 44100, 2048);
}

TEST_F(CompositionTest, ImageGeneratorTakesCompositions) {
    auto comp = MutableComposition::make();
    ASSERT_TRUE(comp->insertTimeRange(cr(ct(0, 1), ct(1, 1)), clip(), ct(0, 1)).ok());
    ASSERT_TRUE(comp->insertTimeRange(cr(ct(1, 2), ct(1, 1)), clip(), ct(0, 1)).ok());
    auto gen = AssetImageGenerator::make(comp->copy());
    // With no tolerance on either side, the generator must give the picture showing at the very
    // time asked for.
    gen->setRequestedTimeToleranceBefore(MediaTime::zero());
    gen->setRequestedTimeToleranceAfter(MediaTime::zero());
    struct Case {
        MediaTime t;
        // Composition time is mapped to the source, then to a frame: 0.1 is source 0.6, frame 18;
        // 0.6 is 0.1 into the second segment, frame 3; 1.4 is 0.9 into it, frame 27.
        int index;
    } cases[] = {{ct(1, 10), 18}, {ct(6, 10), 3}, {ct(14, 10), 27}};
    for (const auto& c : cases) {
        auto image = gen->copyImageAtTime(c.t);
        ASSERT_TRUE(image.ok()) << image.error().debugDescription();
        EXPECT_EQ(test::readFrameIndex(*image->image), c.index) << c.t.description();
    }
}

}  // namespace rh::composition_test
