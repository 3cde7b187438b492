// The writer's timeline rules, each on a real file read back through the reader: timescales,
// session start and end, repeated and gapped audio stamps, increasing video times; plus pull mode,
// real-time audio, audio-only files, metadata, cancel and refused settings.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <thread>

#include <unistd.h>

#include "platform/dispatch/Queues.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

// Writes numbered pictures and a known tone with chosen time stamps, then decodes the finished
// file and checks which content comes out, when, and for how long. TestWriter holds the writer
// with its inputs, and readFrames and readSound turn a file back into vectors. The usual order is
// to add the inputs, start writing, start the session, append, optionally end the session, and
// finish. The last tests write no media and check which settings and writers are refused.
constexpr int kRate = 44100;

MediaTime WT(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }

// A writer with a 192x320 video input (BGRA adaptor) and an AAC or PCM audio input.
struct TestWriter {
    std::shared_ptr<AssetWriter> writer;
    // Either input may be null in a one-track file. finish() skips a null one, while frame() needs
    // the video input's adaptor and tone() needs the audio input.
    std::shared_ptr<AssetWriterInput> video, audio;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;

    // Stops before startWriting, so that each test picks its own session start and can still
    // change the writer.
    static TestWriter make(const std::string& path, FileType type = FileType::MPEG4, bool withVideo = true,
                           bool withAudio = true, bool realtimeAudio = false) {
        TestWriter w;
        w.writer = *AssetWriter::make(path, type);
        if (withVideo) {
            w.video = *AssetWriterInput::make(MediaType::Video, test::plainVideoSettings(192, 320));
            Value attrs{{std::string(kPixelFormatKey), Value(int64_t(PixelFormat::BGRA))}};
            w.adaptor = *AssetWriterInputPixelBufferAdaptor::make(w.video, attrs);
            w.writer->addInput(w.video);
        }
        if (withAudio) {
            w.audio = *AssetWriterInput::make(MediaType::Audio, test::aacSettings());
            w.audio->setExpectsMediaDataInRealTime(realtimeAudio);
            w.writer->addInput(w.audio);
        }
        return w;
    }
    bool frame(int index, MediaTime t) {
        // Every call takes its own buffer from the pool, because the writer can hold back the last
        // appended frame until it knows the duration.
        auto pb = *adaptor->pixelBufferPool()->createPixelBuffer();
        test::paintFrameIndex(*pb, index);
        // The answer is passed on unasserted, since some tests expect an append to be refused.
        return adaptor->appendPixelBuffer(*pb, t);
    }
    // Tone samples [from, from + count) stamped at `stamp`, in buffers of 1024.
    bool tone(int64_t from, int64_t count, MediaTime stamp) {
        // The whole count goes in as one sample buffer: a count of 66150 hands over 1.5 s in a
        // single append.
        std::vector<float> l(static_cast<size_t>(count)), r(static_cast<size_t>(count));
        // `from` picks the place in the source tone and `stamp` the time claimed for it. Keeping
        // them apart lets tests stamp sound late or repeatedly and still recognise it.
        for (int64_t i = 0; i < count; ++i) l[size_t(i)] = r[size_t(i)] = test::toneSample(from + i);
        AudioBufferList list;
        list.count = 2;
        // The size is in bytes, four for each float sample: 1024 samples give 4096.
        list.buffers[0] = {l.data(), uint32_t(count * 4), 1};
        list.buffers[1] = {r.data(), uint32_t(count * 4), 1};
        auto s = SampleBuffer::makeAudio(list, AudioStreamDescription::float32NonInterleaved(kRate, 2), stamp, uint32_t(count));
        // The ok() test comes first, so a buffer that could not be made is never dereferenced.
        return s.ok() && audio->appendSampleBuffer(**s);
    }
    // For tests that append directly. In pull mode the callbacks mark the inputs themselves, so
    // that test calls finishAndWait instead.
    Status finish() {
        if (video) video->markAsFinished();
        if (audio) audio->markAsFinished();
        return test::finishAndWait(*writer);
    }
};

struct Frames {
    std::vector<int> indexes;
    std::vector<MediaTime> times, durations;
};

// A file without a video track makes at(0) throw, which gtest reports as a failure of the running
// test. A read that ends early shows only as fewer entries, which is why tests compare the sizes.
Frames readFrames(const std::string& path) {
    Frames f;
    auto asset = URLAsset::make(path);
    auto reader = *AssetReader::make(asset);
    // The pixel format is given here as four-character text, while the adaptor in TestWriter gets
    // it as an integer; the settings take both forms.
    auto out = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).at(0),
                                             Value{{std::string(kPixelFormatKey), Value("420v")}});
    reader->addOutput(out);
    EXPECT_TRUE(reader->startReading());
    while (auto s = out->copyNextSampleBuffer()) {
        f.indexes.push_back(test::readFrameIndex(*s->imageBuffer()));
        f.times.push_back(s->presentationTimeStamp());
        f.durations.push_back(s->duration());
    }
    return f;
}

std::vector<float> readSound(const std::string& path) {
    std::vector<float> out;
    auto asset = URLAsset::make(path);
    auto reader = *AssetReader::make(asset);
    // One channel is enough, because tone() puts the same samples in left and right. No sample
    // rate is named, and the tests count the result at kRate.
    Value settings{{std::string(kAudioFormatIDKey), Value("lpcm")},
                   {std::string(kLinearPCMBitDepthKey), Value(32)},
                   {std::string(kLinearPCMIsFloatKey), Value(true)},
                   {std::string(kAudioNumberOfChannelsKey), Value(1)}};
    auto out2 = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Audio).at(0), settings);
    reader->addOutput(out2);
    EXPECT_TRUE(reader->startReading());
    while (auto s = out2->copyNextSampleBuffer()) {
        const float* p = s->audioBufferList().channelFloats(0);
        out.insert(out.end(), p, p + s->numSamples());
    }
    return out;
}

// Covers samples [from, to), which must lie inside the vector.
double rms(const std::vector<float>& a, int64_t from, int64_t to) {
    double sum = 0;
    for (int64_t i = from; i < to; ++i) sum += double(a[size_t(i)]) * a[size_t(i)];
    // The lower bound of 1 makes an empty range give 0 instead of dividing by zero.
    return std::sqrt(sum / double(std::max<int64_t>(1, to - from)));
}

// Tone window k (of the source) must be found at `offsetSeconds + k * 0.1` in the decoded sound.
void expectWindowAt(const std::vector<float>& a, int k, double atSeconds) {
    // A window is 4410 samples and its middle half is examined. Window 10 expected at 0.5 s is
    // read from 22050 + 1102 = 23152 for 2205 samples.
    int len = kRate / 10;
    int64_t start = int64_t(std::llround(atSeconds * kRate)) + len / 4;
    // A failed ASSERT leaves only this helper, before it reads past the end; the calling test
    // carries on.
    ASSERT_LE(start + len / 2, int64_t(a.size())) << "window " << k;
    EXPECT_EQ(test::dominantToneWindow(a.data() + start, len / 2), k) << "window " << k << " at " << atSeconds;
}

TEST(WriterTimeline, PresentationTimesAtAnyTimescaleComeBackExactly) {
    // All of these except 1000 are multiples of 30 and hold each frame time exactly. At 1000 a
    // frame lasts 33.3 ticks, so stamps have to be rounded.
    for (int32_t ts : {30, 600, 1000, 3000, 44100, 90000}) {
        SCOPED_TRACE(ts);
        test::TempDir dir;
        std::string path = dir.file("ts.mp4");
        test::SyntheticMovie spec;
        spec.frames = 12;
        spec.timescale = ts;
        // No sound, so the video stamps are tested alone.
        spec.audioSeconds = 0;
        ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        Frames f = readFrames(path);
        ASSERT_EQ(f.indexes.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(f.indexes[size_t(i)], i);
            // The expected time takes the same conversion as the source: frame 1 is 20/600 at
            // timescale 600, but only a rounded value at 1000.
            EXPECT_EQ(f.times[size_t(i)], MediaTime::make(i, 30).convertScale(ts)) << f.times[size_t(i)].description();
        }
    }
}

// A frame that is still showing when the session starts is kept and moved to output time 0, not
// dropped.
TEST(WriterTimeline, SessionStartingLaterShiftsEveryTrackAndCutsWhatCameBefore) {
    struct Case {
        const char* name;
        MediaTime start;
        int firstIndex;           // the frame shown at output time 0
        MediaTime secondFrameAt;  // output time of the frame after it
    };
    // Frame 15 shows from 0.5 s to 0.533 s, so it opens the file for a start of 0.5 and also for
    // 0.51. In the second case frame 16 follows after 16/30 - 0.51, about 0.023 s.
    const Case cases[] = {
        {"on a frame", WT(1, 2), 15, WT(1, 30)},
        {"between frames", WT(51, 100), 15, WT(16, 30) - WT(51, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string path = dir.file("start.mp4");
        TestWriter w = TestWriter::make(path);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(c.start);
        // Frames from before the session start must be accepted too; they are cut later and do not
        // count as errors.
        for (int i = 0; i < 45; ++i) ASSERT_TRUE(w.frame(i, WT(i, 30)));
        // All 1.5 s of sound arrive in one buffer stamped 0, so the cut has to fall inside a
        // buffer.
        ASSERT_TRUE(w.tone(0, 3 * kRate / 2, WT(0, 1)));
        ASSERT_TRUE(w.finish().ok());

        Frames f = readFrames(path);
        ASSERT_FALSE(f.indexes.empty());
        EXPECT_EQ(f.indexes[0], c.firstIndex);
        EXPECT_EQ(f.times[0], MediaTime::zero());
        EXPECT_EQ(f.times[1], c.secondFrameAt);
        // The shift must not cost any pictures at the end.
        EXPECT_EQ(f.indexes.back(), 44);
        std::vector<float> a = readSound(path);
        double startSeconds = c.start.seconds();
        // A start of 0.5 s leaves 44100 samples, and 0.51 s leaves 43659.
        EXPECT_EQ(int64_t(a.size()), int64_t(std::llround((1.5 - startSeconds) * kRate)));
        // Source window 10 (1.0 s) sits at 1.0 - start in the output.
        expectWindowAt(a, 10, 1.0 - startSeconds);
    }
}

TEST(WriterTimeline, SessionEndTrimsEveryTrack) {
    // The end cuts the last appended frame (held back until its duration is known) and the sound
    // that runs past the picture (up to a second of it is held back).
    struct Case {
        const char* name;
        int lastFrame;  // frames 0...lastFrame are appended
        MediaTime end;
        size_t frames;
        MediaTime lastDuration;
    };
    // A frame stamped exactly at the end has no time left and disappears: frames 0 to 45 with an
    // end of 45/30 leave 45. With an end of 1.51 s frame 45 stays, but lasts only 0.01 s.
    const Case cases[] = {
        {"on the last frame", 45, WT(3, 2), 45, WT(1, 30)},
        {"inside the last frame", 45, WT(151, 100), 46, WT(151, 100) - WT(45, 30)},
        {"at the last frame, as the reverser ends", 59, WT(59, 30), 59, WT(1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string path = dir.file("end.mp4");
        TestWriter w = TestWriter::make(path);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        for (int i = 0; i <= c.lastFrame; ++i) {
            ASSERT_TRUE(w.frame(i, WT(i, 30)));
            // Each even frame brings the sound for two frames, 2 * 1470 samples at 30 frames a
            // second, so picture and sound advance together.
            if (i % 2 == 0) {
                ASSERT_TRUE(w.tone(int64_t(i) * 1470, 2940, WT(int64_t(i) * 1470, kRate)));
            }
        }
        int64_t soundEnd = (c.lastFrame + 1 + c.lastFrame % 2) * 1470;
        ASSERT_TRUE(w.tone(soundEnd, kRate / 2, WT(soundEnd, kRate)));  // sound runs past the picture
        // The end must be set before finish(), while the writer still holds the last frame and the
        // late sound.
        w.writer->endSessionAtSourceTime(c.end);
        ASSERT_TRUE(w.finish().ok());

        auto asset = URLAsset::make(path);
        EXPECT_EQ(asset->duration(), c.end) << asset->duration().description();
        Frames f = readFrames(path);
        ASSERT_EQ(f.indexes.size(), c.frames);
        // Indexes start at 0, so with the right count the last one shows that the cut took frames
        // from the end only.
        EXPECT_EQ(f.indexes.back(), int(c.frames) - 1);
        EXPECT_EQ(f.durations.back(), c.lastDuration);
        std::vector<float> a = readSound(path);
        // The sound is cut to the sample: 1.51 s gives 66591 and 59/30 s gives 86730.
        EXPECT_EQ(int64_t(a.size()), c.end.convertScale(kRate).value);
    }
}

TEST(WriterTimeline, ALongHeldFrameKeepsItsTimeWhenFramesAreReordered) {
    // A recorder behind a busy camera appends frames with uneven gaps and holds the last one until
    // the session end. With B-frames the last packet in decoding order is not the last picture,
    // so the track's length must come from the pictures' ends, not from that packet.
    struct Case {
        const char* name;
        std::vector<int> ticks;  // appended at ticks / 30
        MediaTime end;
    };
    // The last picture lasts from its tick to the end: tick 3 with an end of 14 is 11/30 s, and
    // tick 15 with an end of 28 is 13/30 s.
    const Case cases[] = {
        {"last frame held eleven frames", {0, 1, 2, 3}, WT(14, 30)},
        {"a gap inside, a long hold at the end", {0, 1, 6, 7, 8, 9}, WT(25, 30)},
        {"even frames", {0, 1, 2, 3, 4, 5, 6, 7}, WT(8, 30)},
        {"late first frame", {1, 2, 3, 4}, WT(5, 30)},
        {"late first frame, long hold", {12, 13, 14, 15}, WT(28, 30)},
    };
    for (FileType type : {FileType::QuickTimeMovie, FileType::MPEG4}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::TempDir dir;
            std::string path = dir.file(type == FileType::MPEG4 ? "held.mp4" : "held.mov");
            // Without an audio track, the asset's duration can come only from the video track.
            TestWriter w = TestWriter::make(path, type, true, false);
            ASSERT_TRUE(w.writer->startWriting());
            w.writer->startSessionAtSourceTime(MediaTime::zero());
            // Pictures are numbered by position and not by tick, so ticks 0, 1, 6 carry indexes 0,
            // 1, 2.
            for (size_t i = 0; i < c.ticks.size(); ++i) ASSERT_TRUE(w.frame(int(i), WT(c.ticks[i], 30)));
            w.writer->endSessionAtSourceTime(c.end);
            ASSERT_TRUE(w.finish().ok());

            auto asset = URLAsset::make(path);
            EXPECT_EQ(asset->duration(), c.end) << asset->duration().description();
            auto tracks = asset->tracksWithMediaType(MediaType::Video);
            ASSERT_EQ(tracks.size(), 1u);
            // A first frame after the session start leaves the track's start empty.
            const MediaTimeRange shown = tracks[0].timeRange;
            EXPECT_EQ(shown.start, WT(c.ticks.front(), 30)) << shown.start.description();
            // Start and length must add up to the session end: a first frame at tick 12 with an
            // end of 28 leaves a length of 16/30 s.
            EXPECT_EQ(shown.start + shown.duration, c.end) << shown.duration.description();
            Frames f = readFrames(path);
            ASSERT_EQ(f.indexes.size(), c.ticks.size());
            EXPECT_EQ(f.times.back(), WT(c.ticks.back(), 30));
            // Checks the last picture in display order, whose hold would be lost if the length
            // came from the last decoded packet.
            EXPECT_EQ(f.times.back() + f.durations.back(), c.end) << f.durations.back().description();
        }
    }
}

TEST(WriterTimeline, RepeatedAudioStampsAreWrittenBackToBack) {
    // The recorder stamps each voice buffer with the clip's current video time, which repeats
    // while several buffers arrive within one frame.
    test::TempDir dir;
    std::string path = dir.file("repeat.m4a");
    TestWriter w = TestWriter::make(path, FileType::M4A, false, true);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    int64_t pos = 0;
    for (int b = 0; b < 60; ++b) {
        // Integer division gives the stair: the buffers at samples 0, 512 and 1024 are all stamped
        // 0, and the one at 1536 is stamped 1/30. A stamp is thus never ahead of the true
        // position.
        MediaTime videoTime = WT(pos / 1470, 30);  // the last frame time at or before the buffer
        ASSERT_TRUE(w.tone(pos, 512, videoTime));
        pos += 512;
    }
    ASSERT_TRUE(w.finish().ok());
    std::vector<float> a = readSound(path);
    // 60 * 512 = 30720 samples. An equal count means that nothing was cut for overlapping and no
    // silence was put between buffers.
    EXPECT_EQ(int64_t(a.size()), pos);
    EXPECT_EQ(test::toneLag(a, kRate, 600), 0);
    expectWindowAt(a, 5, 0.5);
}

TEST(WriterTimeline, AudioStampsAheadOfTheRunAreReachedWithSilence) {
    test::TempDir dir;
    std::string path = dir.file("gap.m4a");
    TestWriter w = TestWriter::make(path, FileType::M4A, false, true);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    ASSERT_TRUE(w.tone(0, kRate / 2, WT(0, 1)));                     // [0, 0.5)
    // The run ends at 0.5 s and this stamp says 0.52. The samples are joined on directly, so the
    // run then ends at 0.55 s and not 0.57.
    ASSERT_TRUE(w.tone(kRate / 2, kRate / 20, WT(26, 50)));          // 0.02 s late: within tolerance
    // Measured from the run's end at 0.55 s, this needs 0.95 s or 41895 samples of silence. With
    // the 46305 samples of tone that makes the 88200 expected below.
    ASSERT_TRUE(w.tone(kRate / 2 + kRate / 20, kRate / 2, WT(3, 2)));  // 0.95 s late: a gap
    ASSERT_TRUE(w.finish().ok());
    std::vector<float> a = readSound(path);
    // [0, 0.55) tone, [0.55, 1.5) silence, [1.5, 2.0) the rest of the tone.
    EXPECT_EQ(int64_t(a.size()), int64_t(2 * kRate));
    expectWindowAt(a, 2, 0.2);
    // The range keeps clear of both edges of the silence, where a lossy codec can smear the tone
    // into it.
    EXPECT_LT(rms(a, int64_t(0.7 * kRate), int64_t(1.4 * kRate)), 0.01);
    EXPECT_GT(rms(a, int64_t(1.6 * kRate), int64_t(1.9 * kRate)), 0.2);
    // Source window 6 (0.6 s) now plays at 1.5 + 0.05.
    expectWindowAt(a, 6, 1.55);
}

TEST(WriterTimeline, VideoTimesThatDoNotIncreaseFailTheWriter) {
    test::TempDir dir;
    std::string path = dir.file("order.mp4");
    TestWriter w = TestWriter::make(path, FileType::MPEG4, true, false);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    ASSERT_TRUE(w.frame(0, WT(0, 30)));
    ASSERT_TRUE(w.frame(1, WT(1, 30)));
    // 20/600 equals 1/30, so the writer has to compare times by value and not by their raw
    // numerators.
    EXPECT_FALSE(w.frame(2, WT(20, 600)));  // equal to the previous one at another timescale
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Failed);
    ASSERT_TRUE(w.writer->error());
    EXPECT_TRUE(w.writer->error()->is(kMediaErrorDomain, MediaErrorCode::InvalidState));
    // This stamp would be in order, but a failed writer stays failed and refuses it as well.
    EXPECT_FALSE(w.frame(3, WT(3, 30)));
    EXPECT_FALSE(w.finish().ok());
}

TEST(WriterTimeline, PullModeFeedsEveryInputUntilMarkedFinished) {
    test::TempDir dir;
    std::string path = dir.file("pull: 2016-05-01 12:34:56.mp4");
    TestWriter w = TestWriter::make(path);
    // Both callbacks run on this one serial queue, never at the same time, so nextFrame and
    // nextSample need no lock between them.
    SerialQueue queue("VideoEncoderInputQueue");
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    std::mutex mu;
    std::condition_variable cv;
    int finishedInputs = 0;
    int nextFrame = 0;
    int64_t nextSample = 0;
    // The count is shared with the waiting test thread, so it changes under the mutex.
    auto done = [&] {
        std::lock_guard<std::mutex> lock(mu);
        ++finishedInputs;
        cv.notify_all();
    };
    w.video->requestMediaDataWhenReady(queue, [&] {
        // Appends while the input accepts data and then returns; the request calls the block again
        // when there is room.
        while (w.video->isReadyForMoreMediaData()) {
            if (nextFrame == 30) {
                w.video->markAsFinished();
                done();
                // Without this return the loop could go on to append to an input already marked as
                // finished.
                return;
            }
            // ASSERT_TRUE leaves only the callback. The input then stays unfinished, and the timed
            // wait below ends the test.
            ASSERT_TRUE(w.frame(nextFrame, WT(nextFrame, 30)));
            ++nextFrame;
        }
    });
    w.audio->requestMediaDataWhenReady(queue, [&] {
        while (w.audio->isReadyForMoreMediaData()) {
            // 44100 is no multiple of 1024, so the test is >= and not ==. The loop stops after 44
            // buffers, at 45056 samples.
            if (nextSample >= kRate) {
                w.audio->markAsFinished();
                done();
                return;
            }
            ASSERT_TRUE(w.tone(nextSample, 1024, WT(nextSample, kRate)));
            nextSample += 1024;
        }
    });
    {
        std::unique_lock<std::mutex> lock(mu);
        // The predicate covers inputs that finished before the wait began, and the limit keeps a
        // stalled writer from hanging the run.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finishedInputs == 2; }));
    }
    ASSERT_TRUE(test::finishAndWait(*w.writer).ok());
    Frames f = readFrames(path);
    ASSERT_EQ(f.indexes.size(), 30u);
    EXPECT_EQ(f.indexes[29], 29);
    // Compared with what was really appended, 45056 samples, and not with the one second aimed at.
    EXPECT_EQ(int64_t(readSound(path).size()), nextSample);
}

TEST(WriterTimeline, RealtimeAudioFromAnotherThreadIsWrittenInOrder) {
    test::TempDir dir;
    std::string path = dir.file("clip.mov");
    // Filled by hand because make() offers neither PCM sound nor a real-time video input.
    TestWriter w;
    w.writer = *AssetWriter::make(path, FileType::QuickTimeMovie);
    w.video = *AssetWriterInput::make(MediaType::Video, test::plainVideoSettings(192, 320));
    w.video->setExpectsMediaDataInRealTime(true);
    w.adaptor = *AssetWriterInputPixelBufferAdaptor::make(w.video, Value{{std::string(kPixelFormatKey), Value("BGRA")}});
    w.audio = *AssetWriterInput::make(MediaType::Audio, test::pcmClipSettings());
    w.audio->setExpectsMediaDataInRealTime(true);
    w.writer->addInput(w.video);
    w.writer->addInput(w.audio);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    std::thread renderThread([&] {
        // The voice engine's buffers: float, non-interleaved, 512 frames, on a stack.
        float l[512], r[512];
        // The last buffer runs past the second: 87 buffers of 512 make 44544 samples, which is why
        // the size check below uses a lower bound.
        for (int64_t pos = 0; pos < kRate; pos += 512) {
            for (int i = 0; i < 512; ++i) l[i] = r[i] = test::toneSample(pos + i);
            AudioBufferList list;
            list.count = 2;
            list.buffers[0] = {l, sizeof l, 1};
            list.buffers[1] = {r, sizeof r, 1};
            // The view points into l and r, which the next round overwrites. Once an append
            // succeeds, the writer must no longer depend on them.
            AudioSampleView view{&list, AudioStreamDescription::float32NonInterleaved(kRate, 2), WT(pos, kRate), 512};
            while (!w.audio->appendAudioRealtime(view)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A short pause at every eighth buffer, since 4096 / 512 = 8.
            if (pos % 4096 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Frames are appended here while the other thread is still sending sound, so both paths into
    // the writer are busy at once.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.frame(i, WT(i, 30)));
    // The join must come before finish(), or the thread could append to an audio input already
    // marked as finished.
    renderThread.join();
    ASSERT_TRUE(w.finish().ok());
    std::vector<float> a = readSound(path);
    EXPECT_GE(int64_t(a.size()), int64_t(kRate));
    EXPECT_EQ(test::toneLag(a, kRate, 600), 0);
    expectWindowAt(a, 7, 0.7);
}

TEST(WriterTimeline, AudioOnlyFilesRefuseVideoAndKeepMetadata) {
    test::TempDir dir;
    std::string path = dir.file("movie.mp4.m4a");
    auto writer = *AssetWriter::make(path, FileType::M4A);
    auto video = *AssetWriterInput::make(MediaType::Video, test::plainVideoSettings(192, 320));
    EXPECT_FALSE(writer->canAddInput(video));
    auto audio = *AssetWriterInput::make(MediaType::Audio, test::aacSettings());
    writer->addInput(audio);
    writer->setMetadata(Value{{"title", Value("A song")}, {"com.reelhop.source", Value("klippet 42")}});
    // Half a second is 15/30, so even this coarse scale can hold the duration checked below
    // exactly.
    writer->setMovieTimeScale(30);
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(MediaTime::zero());
    // Wraps the existing writer to reuse tone() and finish(); video stays null and is skipped.
    TestWriter w;
    w.writer = writer;
    w.audio = audio;
    ASSERT_TRUE(w.tone(0, kRate / 2, MediaTime::zero()));
    ASSERT_TRUE(w.finish().ok());
    auto asset = URLAsset::make(path);
    ASSERT_TRUE(asset->load().ok());
    EXPECT_TRUE(asset->tracksWithMediaType(MediaType::Video).empty());
    EXPECT_EQ(asset->duration(), WT(1, 2));
    Value meta = asset->commonMetadata();
    EXPECT_EQ(meta["title"].stringValue(), "A song");
    EXPECT_EQ(meta["com.reelhop.source"].stringValue(), "klippet 42");
}

TEST(WriterTimeline, CancelRemovesTheFileAndRefusesMore) {
    test::TempDir dir;
    std::string path = dir.file("cancel.mp4");
    TestWriter w = TestWriter::make(path);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    ASSERT_TRUE(w.frame(0, WT(0, 30)));
    w.writer->cancelWriting();
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Cancelled);
    // After a cancel, an append returns false and does not crash; the adaptor's pool must still
    // hand out a buffer for this call.
    EXPECT_FALSE(w.frame(1, WT(1, 30)));
    EXPECT_FALSE(w.video->isReadyForMoreMediaData());
    // access() returns 0 for a file that exists, so any other value means that the cancelled file
    // is gone.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // Finishing afterwards still answers.
    EXPECT_FALSE(test::finishAndWait(*w.writer).ok());
}

TEST(WriterSettings, RefusesWhatCannotBeHonoured) {
    // Builds H.264 settings with the given size, so that a case can spoil one entry at a time. A
    // null compression leaves the key out altogether instead of storing a null.
    auto video = [](Value w, Value h, Value compression = Value()) {
        Value v{{std::string(kVideoCodecKey), Value("avc1")}, {std::string(kVideoWidthKey), w}, {std::string(kVideoHeightKey), h}};
        if (!compression.isNull()) v.set(std::string(kVideoCompressionPropertiesKey), compression);
        return v;
    };
    struct Case {
        const char* name;
        MediaType type;
        Value settings;
    };
    const Case cases[] = {
        {"zero size", MediaType::Video, video(0, 0)},
        {"absurd size", MediaType::Video, video(100000, 960)},
        {"odd size", MediaType::Video, video(541, 960)},
        {"fractional size", MediaType::Video, video(540.5, 960)},
        {"missing height", MediaType::Video, Value{{std::string(kVideoWidthKey), Value(540)}}},
        {"other codec", MediaType::Video, Value{{std::string(kVideoCodecKey), Value("hvc1")}, {"width", 540}, {"height", 960}}},
        {"zero bit rate", MediaType::Video, video(540, 960, Value{{std::string(kVideoAverageBitRateKey), Value(0)}})},
        {"zero key-frame interval", MediaType::Video, video(540, 960, Value{{std::string(kVideoMaxKeyFrameIntervalKey), Value(0)}})},
        {"zero frame rate", MediaType::Video, video(540, 960, Value{{std::string(kVideoExpectedFrameRateKey), Value(0)}})},
        {"unknown entropy", MediaType::Video, video(540, 960, Value{{std::string(kVideoH264EntropyModeKey), Value("x")}})},
        {"settings not a dictionary", MediaType::Video, Value("avc1")},
        {"pass-through without a hint", MediaType::Video, Value()},
        {"audio format", MediaType::Audio, Value{{std::string(kAudioFormatIDKey), Value("opus")}}},
        {"audio rate", MediaType::Audio, Value{{std::string(kAudioSampleRateKey), Value(0)}}},
        {"audio channels", MediaType::Audio, Value{{std::string(kAudioNumberOfChannelsKey), Value(64)}}},
        {"big-endian PCM", MediaType::Audio, Value{{std::string(kAudioFormatIDKey), Value("lpcm")}, {std::string(kLinearPCMIsBigEndianKey), Value(true)}}},
    };
    for (const auto& c : cases) {
        auto in = AssetWriterInput::make(c.type, c.settings);
        // The first case that is wrongly accepted ends the test, because there would be no error
        // to look at in the next line.
        ASSERT_FALSE(in.ok()) << c.name;
        // The code is checked as well, so a refusal for some unrelated reason does not count.
        EXPECT_TRUE(in.error().is(kMediaErrorDomain, MediaErrorCode::InvalidSettings)) << c.name;
    }
    // Entries may be missing: the import passes no compression dictionary.
    EXPECT_TRUE(AssetWriterInput::make(MediaType::Video, video(540, 960)).ok());
    // An empty dictionary is accepted, so every audio entry has a default. That differs from a
    // null value, which the video table above lists as pass-through and expects to be refused.
    EXPECT_TRUE(AssetWriterInput::make(MediaType::Audio, Value::dictionary()).ok());
}

TEST(WriterSettings, RefusesAnExistingFileAndAnEmptyWriter) {
    test::TempDir dir;
    std::string path = dir.file("exists.mp4");
    // An empty file is enough: its existence alone must make the writer refuse the path, not
    // overwrite it.
    FILE* f = std::fopen(path.c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(AssetWriter::make(path, FileType::MPEG4).ok());
    auto writer = *AssetWriter::make(dir.file("empty.mp4"), FileType::MPEG4);
    // With no input added there is nothing to write, so starting fails and leaves the writer in
    // the Failed state.
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AssetWriterStatus::Failed);
}

}  // namespace
}  // namespace rh
