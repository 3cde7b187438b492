/*
 * Holds the table of shipped songs and synthesises a short stereo melody for each. Writing a song
 * computes sine samples chunk by chunk, wraps each chunk in a timed sample buffer and appends it
 * to an AAC writer, then blocks until the writer reports that it has finished. Pitch and intervals
 * derive from the song's number alone, so the same number gives the same melody on every run.
 * Errors return to the caller as a Status, and writing the whole set stops at the first one.
 */
#include "content/RHShippedSongs.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>

#include "platform/foundation/FileManager.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioTypes.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/SampleBuffer.h"

namespace rh {
namespace shipped_songs {

// Shared by the synthesis, the encoder settings and the buffer timestamps, which have to agree or
// the pitch and length would shift.
constexpr double kRate = 44100;
constexpr int kChunk = 1024;

// A four-note phrase per song: the root rises with the song's number, the intervals differ.
double noteFrequency(int number, int64_t sample) {
    // Each row holds the semitone steps of four notes above the root; the song's number modulo 4
    // picks the row.
    static constexpr double kIntervals[4][4] = {{0, 4, 7, 12}, {0, 3, 7, 10}, {0, 5, 9, 12}, {0, 2, 4, 7}};
    // Each note lasts 2.0 / 4 = 0.5 s. Sample 44100 lies at 1.0 s and so falls in note 2. The
    // modulo keeps the index inside the table.
    const int note = int(double(sample) / kRate / (RHShippedSongs::kSeconds / 4)) % 4;
    // One semitone per song number: song 11 has its root at 220 Hz, song 23 an octave higher at
    // 440 Hz.
    const double root = 220.0 * std::pow(2.0, double(number - RHShippedSongs::kFirst) / 12.0);
    // Twelve semitones double the frequency. Song 11 uses row 3, so its last note is 7 semitones
    // up, about 330 Hz.
    return root * std::pow(2.0, kIntervals[number % 4][note] / 12.0);
}

Value aacStereo() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC)));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kAudioSampleRateKey), Value(kRate));
    v.set(std::string(kAudioEncoderBitRateKey), Value(64000));
    return v;
}

}  // namespace shipped_songs

const std::vector<RHShippedSong>& RHShippedSongs::all() {
    // The numbers must stay within kFirst to kLast without gaps, because produceRandomKlippet
    // computes one and looks it up. File names serve as bundle lookups and must match the
    // resources exactly, including the blank in the last one.
    static const std::vector<RHShippedSong> songs = {
        {11, "m15_acoustic.m4a", "acoustic"},
        {12, "m15_inspiration.m4a", "inspirational"},
        {13, "m15_epic.m4a", "epic"},
        {14, "m15_country.m4a", "country"},
        {15, "m15_happy_journey.m4a", "happy journey"},
        {16, "m15_iowntown.m4a", "I own town"},
        {17, "m15_magical_mood.m4a", "magic mood"},
        {18, "m15_morning_jog.m4a", "morning jog"},
        {19, "m15_happy_ukulele.m4a", "happy ukulele"},
        {20, "m15_funky_ukulele.m4a", "ukulele funky boom"},
        {21, "m15_good_see_ya.m4a", "good see ya"},
        {22, "m15_saxophone.m4a", "saxophone"},
        {23, "m15_you_are beautiful.m4a", "you are beautiful"},
    };
    return songs;
}

std::optional<RHShippedSong> RHShippedSongs::song(int number) {
    for (const auto& s : all())
        if (s.number == number) return s;
    return std::nullopt;
}

Status RHShippedSongs::writeSong(int number, const std::string& path) {
    namespace ss = shipped_songs;
    // An unknown number is refused before the writer is created, so no file is started for it.
    if (!song(number)) return Error::invalidArgument("no shipped song " + std::to_string(number));
    RH_ASSIGN_OR_RETURN(auto writer, AssetWriter::make(path, FileType::M4A));
    RH_ASSIGN_OR_RETURN(auto input, AssetWriterInput::make(MediaType::Audio, ss::aacStereo()));
    writer->addInput(input);
    if (!writer->startWriting()) return *writer->error();
    writer->startSessionAtSourceTime(MediaTime::zero());
    // 2.0 s at 44100 Hz is 88200 frames per channel.
    const auto total = int64_t(kSeconds * ss::kRate);
    std::vector<float> left(ss::kChunk), right(ss::kChunk);
    double phase = 0;
    for (int64_t pos = 0; pos < total; pos += ss::kChunk) {
        // The last chunk is shorter: 86 full chunks cover 88064 frames, which leaves 136.
        const int n = int(std::min<int64_t>(ss::kChunk, total - pos));
        for (int i = 0; i < n; ++i) {
            const int64_t at = pos + i;
            // The phase is accumulated instead of being computed from the time, so it stays
            // continuous when the frequency changes at a note boundary.
            phase += 2 * std::numbers::pi * ss::noteFrequency(number, at) / ss::kRate;
            // A soft attack and release around each note keeps the phrase free of clicks.
            const double inNote = std::fmod(double(at) / ss::kRate, kSeconds / 4) / (kSeconds / 4);
            // inNote runs from 0 to 1 within a note, so the factor 20 makes ramps over its first
            // and last 5 percent, 25 ms each. At 0.025 the envelope is 0.5.
            const double envelope = std::min({1.0, inNote * 20, (1 - inNote) * 20});
            left[size_t(i)] = float(0.3 * envelope * std::sin(phase));
            // The slightly faster phase makes the right channel drift from the left, so the two
            // are not identical.
            right[size_t(i)] = float(0.3 * envelope * std::sin(phase * 1.001));
        }
        AudioBufferList list;
        list.count = 2;
        // One non-interleaved buffer per channel, sized in bytes at 4 per float: 4096 for a full
        // chunk, 544 for the last.
        list.buffers[0] = {left.data(), uint32_t(n * 4), 1};
        list.buffers[1] = {right.data(), uint32_t(n * 4), 1};
        // The timestamp is the chunk's first frame over the sample rate, so chunks follow one
        // another without gaps; the second chunk starts at 1024/44100 s.
        RH_ASSIGN_OR_RETURN(auto sample, SampleBuffer::makeAudio(list, AudioStreamDescription::float32NonInterleaved(
                                                                           ss::kRate, 2),
                                                                 MediaTime::make(pos, int32_t(ss::kRate))));
        if (!input->appendSampleBuffer(*sample)) return writer->error().value_or(Error::invalidArgument("append"));
    }
    input->markAsFinished();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    writer->finishWriting([&] {
        std::lock_guard lock(mu);
        done = true;
        // Notifying while the lock is held matters: the waiter cannot wake and destroy the mutex
        // and condition variable on its stack until this block has released the lock.
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    // The flag covers a writer that finishes before the wait begins, and spurious wakeups.
    cv.wait(lock, [&] { return done; });
    if (writer->status() != AssetWriterStatus::Completed)
        return writer->error().value_or(Error::invalidArgument("the song writer did not complete"));
    return okStatus();
}

Status RHShippedSongs::writeAll(const std::string& folder) {
    RH_TRY(FileManager::createDirectory(folder));
    // The first failure ends the loop; songs written before it stay in the folder.
    for (const auto& s : all()) {
        std::string path = FileManager::joinPath(folder, s.fileName);
        RH_TRY(FileManager::removeItem(path));
        RH_TRY(writeSong(s.number, path));
    }
    return okStatus();
}

}  // namespace rh
