// The writer's threads: the real-time ring between the audio render thread and the writer thread,
// and pull-mode inputs fed from a serial queue while the writer thread drains real-time audio.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/dispatch/Queues.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/RealtimeAudioRing.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

TEST(RealtimeAudioRing, DeliversEveryRecordInOrderAcrossThreads) {
    RealtimeAudioRing ring(8192);  // small: the producer meets a full ring often
    constexpr int kRecords = 3000;
    std::thread producer([&] {
        float l[37], r[37];
        for (int n = 0; n < kRecords; ++n) {
            for (int i = 0; i < 37; ++i) {
                l[i] = float(n);
                r[i] = float(-n);
            }
            AudioBufferList list;
            list.count = 2;
            list.buffers[0] = {l, sizeof l, 1};
            list.buffers[1] = {r, sizeof r, 1};
            AudioSampleView v{&list, AudioStreamDescription::float32NonInterleaved(44100, 2), MediaTime::make(n, 1000), 37};
            while (!ring.push(v)) std::this_thread::yield();
        }
    });
    RealtimeAudioRing::Header h;
    std::vector<float> samples;
    for (int n = 0; n < kRecords;) {
        if (!ring.pop(h, samples)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(h.ptsValue, n);
        ASSERT_EQ(h.frames, 37u);
        ASSERT_EQ(samples.size(), 74u);
        EXPECT_EQ(samples[0], float(n));
        EXPECT_EQ(samples[1], float(-n));  // interleaved
        ++n;
    }
    producer.join();
    EXPECT_FALSE(ring.pop(h, samples));
    // Unusable views are refused without touching the ring.
    AudioSampleView empty;
    EXPECT_FALSE(ring.push(empty));
}

TEST(WriterThreads, RealtimeAudioAndPullModeTogether) {
    test::TempDir dir;
    std::string path = dir.file("voice.mov");
    auto writer = *AssetWriter::make(path, FileType::QuickTimeMovie);
    auto voice = *AssetWriterInput::make(MediaType::Audio, test::pcmClipSettings());
    voice->setExpectsMediaDataInRealTime(true);
    auto music = *AssetWriterInput::make(MediaType::Audio, test::aacSettings());
    writer->addInput(voice);
    writer->addInput(music);
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(MediaTime::zero());
    std::atomic<bool> musicDone{false};
    SerialQueue queue("VideoEncoderInputQueue");
    int64_t next = 0;
    std::vector<float> buf(1024);
    music->requestMediaDataWhenReady(queue, [&] {
        while (music->isReadyForMoreMediaData()) {
            if (next >= 44100) {
                music->markAsFinished();
                musicDone = true;
                return;
            }
            for (int i = 0; i < 1024; ++i) buf[size_t(i)] = test::toneSample(next + i);
            AudioBufferList list;
            list.count = 1;
            list.buffers[0] = {buf.data(), 4096, 1};
            auto s = SampleBuffer::makeAudio(list, {44100, 1, AudioStreamDescription::SampleFormat::Float32, true},
                                             MediaTime::make(next, 44100), 1024);
            ASSERT_TRUE(music->appendSampleBuffer(**s));
            next += 1024;
        }
    });
    std::thread render([&] {
        float l[256], r[256];
        for (int64_t pos = 0; pos < 44100; pos += 256) {
            for (int i = 0; i < 256; ++i) l[i] = r[i] = test::toneSample(pos + i);
            AudioBufferList list;
            list.count = 2;
            list.buffers[0] = {l, sizeof l, 1};
            list.buffers[1] = {r, sizeof r, 1};
            AudioSampleView v{&list, AudioStreamDescription::float32NonInterleaved(44100, 2), MediaTime::make(pos, 44100), 256};
            while (!voice->appendAudioRealtime(v)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    render.join();
    while (!musicDone) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    voice->markAsFinished();
    ASSERT_TRUE(test::finishAndWait(*writer).ok());
    auto asset = URLAsset::make(path);
    auto tracks = asset->tracksWithMediaType(MediaType::Audio);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].timeRange.duration, MediaTime::make(44288, 44100)) << "173 buffers of 256";
    EXPECT_EQ(tracks[1].timeRange.duration, MediaTime::make(45056, 44100)) << "44 buffers of 1024";
}

// The ids of this process's threads.
std::set<std::string> threadIdsOfThisProcess() {
    std::set<std::string> ids;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ids.insert(it->path().filename().string());
    }
    return ids;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The threads started since `before` that nobody named (they carry the process's name): the
// writer's and the encoder's. Threads of earlier tests that end meanwhile, and the named threads
// of the process's queues, which may start at any time, are not counted.
size_t unnamedThreadsSince(const std::set<std::string>& before) {
    const std::string processName = firstLineOf("/proc/self/comm");
    size_t n = 0;
    for (const auto& id : threadIdsOfThisProcess()) {
        if (before.count(id)) continue;
        const std::string name = firstLineOf("/proc/self/task/" + id + "/comm");
        n += name == processName;  // a thread that ended meanwhile reads as ""
    }
    return n;
}

// Waits until `count` of those threads are left (a joined thread leaves /proc a moment later).
bool threadsSettleAt(const std::set<std::string>& before, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (unnamedThreadsSince(before) != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The encoder (with its own threads) closes when writing ends - finished or cancelled - while the
// writer and its inputs are still held: an export's owner may release them much later, or on
// another thread after it has reported, and an encoder still closing then outlives the export.
TEST(WriterThreads, EncoderClosesWhenWritingEnds) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finished");
        test::TempDir dir;
        Value settings = test::plainVideoSettings(320, 240);
        Value compression = settings[kVideoCompressionPropertiesKey];
        compression.set(std::string(kVideoEncoderThreadsKey), Value(4));
        settings.set(std::string(kVideoCompressionPropertiesKey), compression);
        auto writer = *AssetWriter::make(dir.file("threads.mp4"), FileType::MPEG4);
        auto video = *AssetWriterInput::make(MediaType::Video, settings);
        writer->addInput(video);
        const auto before = threadIdsOfThisProcess();
        ASSERT_TRUE(writer->startWriting());
        writer->startSessionAtSourceTime(MediaTime::zero());
        ASSERT_GT(unnamedThreadsSince(before), 1u) << "the writer thread and the encoder's own threads";
        auto adaptor = *AssetWriterInputPixelBufferAdaptor::make(video, Value());
        for (int i = 0; i < 8; ++i) {
            auto frame = *adaptor->pixelBufferPool()->createPixelBuffer();
            ASSERT_TRUE(adaptor->appendPixelBuffer(*frame, MediaTime::make(i, 30)));
        }
        if (cancel) {
            writer->cancelWriting();
        } else {
            video->markAsFinished();
            ASSERT_TRUE(test::finishAndWait(*writer).ok());
        }
        EXPECT_TRUE(threadsSettleAt(before, 1)) << "only the writer's own thread is left";
        adaptor.reset();
        writer.reset();
        video.reset();
        EXPECT_TRUE(threadsSettleAt(before, 0));
    }
}

}  // namespace
}  // namespace rh
