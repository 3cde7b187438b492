// The renderer over real clips, decoded by the libav oracle: task plans, reports (progress within
// tasks, one end report), a failing cut, cancellation, the final export's choice, the voice never
// running past the picture, and the segment files removed while the final video stays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "media/RHVideoMergeAndSplit.h"
#include "platform/dispatch/RunLoop.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::merge_and_split_test {

// Any stat failure reads as absent, not just a missing file, so an unreachable path also passes
// the checks that expect no movie.
bool present(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Rounds to the nearest 1/600 s, so 0.5 gives 300/600. Plain truncation could lose a tick when the
// floating-point product lands just under a whole number.
MediaTime secs(double s) { return MediaTime::make(int64_t(std::llround(s * 600)), 600); }

// What the render handler was told, in arrival order. State 2 is progress and any other state ends
// the run: the tests below expect 3 for completed, 4 for failed and 5 for cancelled. The lock is
// there because a report may arrive on another thread while the test polls endCount.
struct Reports {
    std::mutex mu;
    std::vector<std::pair<int32_t, float>> all;
    void add(int32_t s, float p) {
        std::lock_guard<std::mutex> lock(mu);
        all.emplace_back(s, p);
    }
    // Serves as the wait condition for the runs. It counts the end reports instead of stopping at
    // the first, so a test can also tell that a second one came.
    size_t endCount() {
        std::lock_guard<std::mutex> lock(mu);
        size_t n = 0;
        for (auto& r : all) n += r.first != 2;
        return n;
    }
};

// The two source movies are written once and shared by the suite, so tests must leave them alone.
// The folder outlives the single test too, which is why outputs mostly carry a name of their own,
// while the test home is new for each test.
class RHVideoMergeAndSplitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::SyntheticMovie spec;
        spec.width = 96;
        spec.height = 160;
        spec.frames = 90;  // 3 s with its tone as the voice
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("klippet.mp4"), spec).ok());
        // Only the frame count changes, so the song is a movie with a picture as well. At 30
        // frames a second 150 frames make 5 s, longer than the 3 s klippet.
        spec.frames = 150;  // 5 s of song
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("song.mp4"), spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { home_ = std::make_unique<test::TestHome>(); }
    static std::string path(const std::string& name) { return dir_->file(name); }

    // Gives a renderer with no segments and no song, which by itself is a plan of one task. Tests
    // add what they need before starting the run.
    std::shared_ptr<RHVideoMergeAndSplit> renderer(const std::string& out) {
        auto r = RHVideoMergeAndSplit::initWithAsset(URLAsset::make(path("klippet.mp4")));
        r->videoSetting = test::plainVideoSettings(96, 160);
        r->mergedFile = out;
        return r;
    }
    // Starts the run and waits on the main loop for its end report (and a little more).
    static void render(RHVideoMergeAndSplit& r, Reports& reports) {
        // The handler keeps a reference to the caller's reports, so they must outlive the run.
        r.splitAndMerge([&reports](int32_t s, float p) { reports.add(s, p); });
        // A timeout here leaves only this helper and the test carries on. The missing end report
        // then shows up in expectWellFormed.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 120));
        // The condition is never true, so the loop turns for the full 0.3 s. This gives a stray
        // report after the end time to arrive, where expectWellFormed can catch it.
        RunLoop::main().runUntil([] { return false; }, 0.3);
    }
    // Checks the contract for a whole run: progress stays at or below 1 and does not fall, and
    // exactly one end report comes, in last place. It covers the end report's own figure too, so a
    // failed or cancelled run may not drop back to 0.
    static void expectWellFormed(Reports& reports) {
        std::lock_guard<std::mutex> lock(reports.mu);
        ASSERT_FALSE(reports.all.empty());
        size_t ends = 0;
        float last = 0;
        for (size_t i = 0; i < reports.all.size(); ++i) {
            auto [s, p] = reports.all[i];
            EXPECT_LE(p, 1.0f);
            // The small allowance absorbs float rounding between two figures that mean the same
            // progress.
            EXPECT_GE(p + 1e-6f, last) << "progress went back at report " << i;
            last = p;
            if (s != 2) {
                ++ends;
                EXPECT_EQ(i, reports.all.size() - 1) << "a report followed the end report";
            }
        }
        EXPECT_EQ(ends, 1u);
    }

    // A raw pointer, so the folder is removed in TearDownTestSuite and not during static
    // destruction at program exit.
    static inline test::TempDir* dir_ = nullptr;
    std::unique_ptr<test::TestHome> home_;
};

TEST_F(RHVideoMergeAndSplitTest, TaskPlans) {
    struct Case {
        const char* effect;
        double duration, start;
        uint32_t tasks;
    };
    // With true, the count includes the final export. Alopha gives 11 cuts + 4 reversals + 1
    // re-time + 1 final = 17, and reverse gives 1 cut + 1 reversal + 1 final = 3.
    for (Case c : {Case{"alopha", 15, 5, 17}, Case{"epicize", 9, 3, 7}, Case{"reverse", 15, 0, 3}}) {
        SCOPED_TRACE(c.effect);
        auto plan = TimeMachineEffectFactory::genSegments(std::string(c.effect), secs(c.start), secs(c.duration));
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(RHVideoMergeAndSplit::countTasks(*plan, true), c.tasks);
    }
    // An empty plan has no passes, so what remains is the final export, or nothing when that is
    // left out.
    EXPECT_EQ(RHVideoMergeAndSplit::countTasks({}, true), 1u);
    EXPECT_EQ(RHVideoMergeAndSplit::countTasks({}, false), 0u);
    // Alopha D 15 S 5: 11 cuts with 4 reversed and 1 slowed.
    auto alopha = TimeMachineEffectFactory::genSegments(std::string("alopha"), secs(5), secs(15));
    ASSERT_TRUE(alopha);
    EXPECT_EQ(alopha->size(), 11u);
}

// The jobs a plan's passes ran, read back from the files its segments name: the cut file of a
// reversed segment is its "OLD_REVERSE", of a re-timed one its "OLD_SPEED".
struct JobCount {
    // Sets of file names, so segments that share a reused file count as one job.
    std::set<std::string> cuts, reversals, retimes;
    std::set<std::pair<double, double>> cutRanges;
};
JobCount jobsOf(const SegmentList& plan) {
    JobCount j;
    for (const auto& s : plan) {
        // The order of the choice matters: reversal runs before the re-time. A segment reversed at
        // speed 0.5 has its cut under OLD_REVERSE, its reversed file under OLD_SPEED and the
        // slowed result under SPEED. Testing the speed first would take the reversed file for the
        // cut.
        std::optional<std::string> cut = s->reverse ? s->getFileOfType("OLD_REVERSE")
                                          : s->speed != 1.0 ? s->getFileOfType("OLD_SPEED") : s->outputFile;
        // A range is noted only when its file is seen for the first time, so a reused cut adds
        // nothing.
        if (cut && j.cuts.insert(*cut).second) j.cutRanges.emplace(s->startTime.seconds(), s->endTime.seconds());
        if (s->reverse) {
            // Without a re-time the reversed file is still the segment's current output. With one
            // it has been replaced and is found under OLD_SPEED.
            auto reversed = s->speed != 1.0 ? s->getFileOfType("OLD_SPEED") : s->outputFile;
            if (reversed) j.reversals.insert(*reversed);
        }
        if (auto speed = s->getFileOfType("SPEED")) j.retimes.insert(*speed);
    }
    return j;
}

TEST_F(RHVideoMergeAndSplitTest, AlophaJobsAndReuses) {
    test::SyntheticMovie spec;
    spec.width = 96;
    spec.height = 160;
    // 450 frames are 15 s, the duration the plan below is made for. The shared 3 s klippet could
    // not supply cuts as late as 14 s.
    spec.frames = 450;
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(path("fifteen.mp4"), spec).ok());
    auto r = RHVideoMergeAndSplit::initWithAsset(URLAsset::make(path("fifteen.mp4")));
    r->videoSetting = test::plainVideoSettings(96, 160);
    r->segments = *TimeMachineEffectFactory::genSegments(std::string("alopha"), secs(5), secs(15));
    Reports reports;
    r->split([&reports](int32_t st, float p) { reports.add(st, p); });  // the passes alone
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 180));
    RunLoop::main().runUntil([] { return false; }, 0.2);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    EXPECT_EQ(r->totalTasks(), 16u);  // 11 + 4 + 1 without the final
    JobCount j = jobsOf(r->segments);
    // The 11 cut tasks come down to four distinct stretches. The others reuse a file that was
    // already cut.
    EXPECT_EQ(j.cutRanges, (std::set<std::pair<double, double>>{{1, 5}, {4.875, 5}, {4.5, 5}, {5, 14}}));
    // The four reversed segments share a single reversed file, although each still counts as a
    // task.
    EXPECT_EQ(j.reversals.size(), 1u);
    EXPECT_EQ(j.retimes.size(), 1u);
    // Every task reported k / n at its end, reuses included: 16 distinct figures.
    std::set<float> figures;
    for (auto& [st, p] : reports.all)
        if (st == 2 && p * 16 == std::round(p * 16)) figures.insert(p);
    EXPECT_EQ(figures.size(), 16u);
}

TEST_F(RHVideoMergeAndSplitTest, NoPlanIsOneTaskEndingCompleted) {
    std::string out = path("plain_final.mp4");
    auto r = renderer(out);
    r->audioMixRate = 1;  // the voice alone: the plain export with the crop
    Reports reports;
    render(*r, reports);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    // Without segments there is nothing to cut, reverse or re-time, so the final export is the
    // whole run.
    EXPECT_EQ(r->totalTasks(), 1u);
    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.width, 96);
    EXPECT_NEAR(o.videoDuration, 3.0, 0.05);
    EXPECT_GT(o.channels, 0);
}

TEST_F(RHVideoMergeAndSplitTest, ReversePlanRendersBackwardsWithSong) {
    std::string out = path("reversed_final.mp4");
    auto r = renderer(out);
    auto plan = TimeMachineEffectFactory::genSegments(std::string("reverse"), secs(0), secs(3));
    ASSERT_TRUE(plan);
    r->segments = *plan;
    r->audioUrl = path("song.mp4");
    // Starting 1 s into the 5 s song leaves 4 s, enough to cover the 3 s picture.
    r->audioOffset = secs(1);
    r->audioMixRate = 0.3;
    Reports reports;
    render(*r, reports);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back().first, 3);
    // The last task must have been reached, so no pass was skipped without being counted.
    EXPECT_EQ(r->currentTask(), r->totalTasks());
    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_GT(o.frames.size(), 10u);
    // Last to first: the stamps fall.
    EXPECT_GT(o.frames.front().index, o.frames.back().index);
    // Equal neighbours are allowed, since a frame may be repeated. Only a step forward in source
    // order fails.
    for (size_t i = 1; i < o.frames.size(); ++i) EXPECT_LE(o.frames[i].index, o.frames[i - 1].index) << i;
    // The voice is laid for at most the picture's length.
    EXPECT_LE(double(o.audio.size()) / o.sampleRate, o.videoDuration + 0.1);

    // Segment files go, the final stays.
    std::vector<std::string> files;
    // The names are copied out first because the segments can't be asked once the renderer is
    // gone.
    for (const auto& s : r->segments)
        if (s->outputFile) files.push_back(*s->outputFile);
    // Without this an empty list would let the deletion check pass with nothing tested.
    ASSERT_FALSE(files.empty());
    r.reset();
    for (const auto& f : files) EXPECT_FALSE(present(f)) << f;
    EXPECT_TRUE(present(out));
}

TEST_F(RHVideoMergeAndSplitTest, ReverseEntryPointWritesTheMergedFile) {
    std::string out = path("reverse_entry.mp4");
    auto r = renderer(out);
    Reports reports;
    r->reverse([&reports](int32_t st, float p) { reports.add(st, p); });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 60));
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    EXPECT_EQ(r->totalTasks(), 1u);
    ASSERT_FALSE(r->segments.empty());
    // The reversal writes straight into the merged file. A segment deletes the files it names, so
    // it must not name this one, or the result would go away with the renderer.
    EXPECT_FALSE(r->segments.front()->outputFile.has_value());
    // The renderer is dropped before decoding on purpose: the movie has to survive it.
    r.reset();
    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_FALSE(o.frames.empty());
    // The klippet's 90 frames are numbered 0 to 89, so a reversed movie opens with 89.
    EXPECT_EQ(o.frames.front().index, 89);
}

TEST_F(RHVideoMergeAndSplitTest, FailingThirdCutReportsItsShare) {
    std::string out = path("never_final.mp4");
    auto r = renderer(out);
    // The third stretch, 5 s to 6 s, lies beyond the 3 s klippet and can't be cut. The second
    // equals the first, yet still counts as a task.
    r->segments = {Segment::make(secs(0), secs(0.5)), Segment::make(secs(0), secs(0.5)), Segment::make(secs(5), secs(6))};
    Reports reports;
    render(*r, reports);
    expectWellFormed(reports);
    ASSERT_FALSE(reports.all.empty());
    EXPECT_EQ(reports.all.back().first, 4);
    // Three cuts and the final make 4 tasks. The failure comes in the third, so the end report
    // carries 3/4.
    EXPECT_FLOAT_EQ(reports.all.back().second, 3.0f / 4.0f);
    EXPECT_FALSE(present(out));
}

TEST_F(RHVideoMergeAndSplitTest, CancelDuringAReversalReportsOneCancel) {
    std::string out = path("cancelled_final.mp4");
    auto r = renderer(out);
    // One reversed segment makes three tasks: the cut, the reversal and the final.
    r->segments = {Segment::make(secs(0), secs(3), true)};
    Reports reports;
    r->splitAndMerge([&reports](int32_t s, float p) { reports.add(s, p); });
    // Wait until the reversal runs, then cancel.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return r->currentTask() >= 2 || reports.endCount() > 0; }, 60));
    r->cancel();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 60));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back().first, 5);
    EXPECT_FALSE(present(out));
}

TEST_F(RHVideoMergeAndSplitTest, RealClockPollStopsBeforeTheEndReport) {
    // The poll on a real-clock loop races the jobs' completions on their own threads.
    RunLoop::resetMainForTesting(false);
    std::string out = path("real_clock_final.mp4");
    auto r = renderer(out);
    // Four tasks in all: two cuts, one reversal and the final with voice and song, so the poll
    // meets several completions.
    r->segments = {Segment::make(secs(0), secs(1.5)), Segment::make(secs(1.5), secs(3), true)};
    r->audioUrl = path("song.mp4");
    r->audioMixRate = 0.5;
    Reports reports;
    render(*r, reports);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    // Puts back the other kind of loop for the tests that follow. The assertions in render and
    // expectWellFormed leave only those helpers, so a failure there still gets to this line.
    RunLoop::resetMainForTesting(true);
}

TEST_F(RHVideoMergeAndSplitTest, ReTimedStretches) {
    // Without the merge the run ends after the re-time pass; the segments name their files.
    auto r = renderer(path("unused.mp4"));
    // Covers faster, much faster, slower, and reversed then slowed. The fifth repeats the third
    // exactly, to show that its files are reused.
    r->segments = {Segment::make(secs(0), secs(1), false, 2.0), Segment::make(secs(0), secs(1), false, 8.0),
                   Segment::make(secs(0), secs(1), false, 0.5), Segment::make(secs(0), secs(1), true, 0.5),
                   Segment::make(secs(0), secs(1), false, 0.5)};
    Reports reports;
    r->split([&reports](int32_t st, float p) { reports.add(st, p); });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 120));
    RunLoop::main().runUntil([] { return false; }, 0.2);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    // Five cuts, one reversal and five re-times. Reused files count as tasks, and split has no
    // final to add.
    EXPECT_EQ(r->totalTasks(), 5u + 1u + 5u);
    // Length of the re-timed file and the gap between its frames, in seconds. One second at speed
    // 2.0 gives 0.5 s with 1/30 s gaps halved to 1/60. At 8.0 plain scaling would give 1/240 s,
    // but 5/600 s is expected, twice that.
    struct Expect {
        double duration, spacing;
    };
    // The reversed one is a frame shorter before it is slowed (the reversal's session ends at its last frame).
    const Expect expected[] = {{0.5, 1.0 / 60}, {0.125, 5.0 / 600}, {2.0, 1.0 / 15}, {2.0 - 2.0 / 30, 1.0 / 15}};
    // Four are enough to decode, as the fifth segment names the same file as the third.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(r->segments[i]->outputFile);
        test::OracleResult o = test::oracleDecode(*r->segments[i]->outputFile);
        ASSERT_TRUE(o.ok) << o.error;
        // The margin is under the 2/30 s that the reversed stretch lacks, so a result of the full
        // 2.0 s would fail there.
        EXPECT_NEAR(o.videoDuration, expected[i].duration, 0.03);
        // The next check reads frames 1 and 2, so at least three must exist.
        ASSERT_GE(o.frames.size(), 3u);
        EXPECT_NEAR(o.frames[2].pts - o.frames[1].pts, expected[i].spacing, 0.001);
    }
    // Same stretch and speed but one reversed: separate files; the same everything: reused.
    EXPECT_NE(*r->segments[2]->outputFile, *r->segments[3]->outputFile);
    EXPECT_EQ(*r->segments[2]->outputFile, *r->segments[4]->outputFile);
    // The same stretch at another speed must not share a file, or one segment would play at the
    // other's pace.
    EXPECT_NE(*r->segments[0]->outputFile, *r->segments[2]->outputFile);
    // The files each step replaced stay listed for deletion.
    EXPECT_TRUE(r->segments[0]->getFileOfType("OLD_SPEED").has_value());
    EXPECT_TRUE(r->segments[3]->getFileOfType("OLD_REVERSE").has_value());
}

TEST_F(RHVideoMergeAndSplitTest, AlophaRenderCompletes) {
    std::string out = path("alopha_final.mp4");
    auto r = renderer(out);
    Reports reports;
    r->alopha(secs(0.5), [&reports](int32_t st, float p) { reports.add(st, p); });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 180));
    RunLoop::main().runUntil([] { return false; }, 0.2);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
    // The entry point builds its own plan, so the expected count is taken from the segments it
    // left behind.
    EXPECT_EQ(r->totalTasks(), RHVideoMergeAndSplit::countTasks(r->segments, true));
    test::OracleResult o = test::oracleDecode(out);
    ASSERT_TRUE(o.ok) << o.error;
    MediaTime planLength = MediaTime::zero();
    // A segment plays for its source length divided by its speed: 1 s at 0.5 adds 2 s.
    for (const auto& seg : r->segments) planLength += MediaTime::makeWithSeconds((seg->endTime - seg->startTime).seconds() / seg->speed, 600);
    EXPECT_NEAR(o.videoDuration, planLength.seconds(), 0.25);
}

// Segment files of their own (a segment deletes what it names).
SegmentList plainSegmentsOver(const std::string& source, const std::string& folder, int count) {
    SegmentList plan;
    for (int i = 0; i < count; ++i) {
        // The segment gets a copy because it deletes the file it names, and the shared source must
        // stay for other tests.
        std::string copy = folder + "/seg" + std::to_string(i) + ".mp4";
        // Overwriting is needed when a test calls this twice for one folder: the names start again
        // at seg0 while the first plan's copy may still be there.
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
        // The 5 s range is nominal. The merge goes by the file's own length, as the tests with 1 s
        // and 3 s files show.
        auto seg = Segment::make(MediaTime::zero(), MediaTime::make(5, 1));
        seg->outputFile = copy;
        plan.push_back(seg);
    }
    return plan;
}

TEST_F(RHVideoMergeAndSplitTest, MergedCompositionTracks) {
    struct Case {
        double m;
        bool song;
        std::vector<double> soundSeconds;  // per audio track, in order (0: empty)
    };
    // Mix 0 keeps the voice track but leaves it empty, 0.3 lays voice and song, and 1 drops the
    // song even though one is set. Without a song the voice is the one sound track. From 1 s on
    // the song has 4 s left and is trimmed to the 3 s picture.
    for (Case c : {Case{0, true, {0, 3}}, Case{0.3, true, {3, 3}}, Case{1, true, {3}}, Case{0.3, false, {3}}}) {
        SCOPED_TRACE(c.m);
        auto r = renderer(path("unused.mp4"));
        r->segments = plainSegmentsOver(path("klippet.mp4"), home_->path(), 1);
        r->audioMixRate = c.m;
        if (c.song) r->audioUrl = path("song.mp4");
        r->audioOffset = secs(1);
        auto comp = r->buildMergedComposition();
        ASSERT_TRUE(comp);
        // Lengths are rounded to hundredths of a second so the exact vector comparison below isn't
        // upset by small differences in time scale.
        std::vector<double> got;
        for (const CompositionTrack& t : comp->compositionTracks())
            if (t.mediaType() == MediaType::Audio) got.push_back(std::round(t.timeRange().duration.seconds() * 100) / 100);
        EXPECT_EQ(got, c.soundSeconds);
    }
}

TEST_F(RHVideoMergeAndSplitTest, MergeLengthBoundAndVoiceWithinThePicture) {
    test::SyntheticMovie spec;
    spec.width = 96;
    spec.height = 160;
    spec.frames = 150;
    std::string five = path("five.mp4");
    ASSERT_TRUE(test::writeSyntheticMovie(five, spec).ok());
    auto r = renderer(path("unused.mp4"));
    // Four files of 5 s make 20 s, so the bound of 12 s falls inside the third, which is laid for
    // 2 s only.
    r->segments = plainSegmentsOver(five, home_->path(), 4);
    r->maxMergeSeconds = 12;
    auto comp = r->buildMergedComposition();
    ASSERT_TRUE(comp);
    EXPECT_NEAR(comp->compositionTracks().front().timeRange().duration.seconds(), 12.0, 0.01);

    // A 1 s picture over the 3 s klippet's voice: the voice stops with the picture.
    auto shortPicture = renderer(path("unused.mp4"));
    test::SyntheticMovie one = spec;
    one.frames = 30;
    ASSERT_TRUE(test::writeSyntheticMovie(path("one.mp4"), one).ok());
    shortPicture->segments = plainSegmentsOver(path("one.mp4"), home_->path(), 1);
    shortPicture->audioMixRate = 1;
    auto c2 = shortPicture->buildMergedComposition();
    ASSERT_TRUE(c2);
    // The length of the whole composition counts its sound as well, so a voice running on to 3 s
    // would show here.
    EXPECT_NEAR(c2->duration().seconds(), 1.0, 0.01);
}

TEST_F(RHVideoMergeAndSplitTest, MissingSegmentFileFailsTheMerge) {
    std::string out = path("gap_final.mp4");
    auto r = renderer(out);
    SegmentList plan = plainSegmentsOver(path("klippet.mp4"), home_->path(), 2);
    // The first segment's file is fine, so this shows that a single missing file fails the merge
    // instead of giving a shorter movie.
    plan[1]->outputFile = home_->path() + "/gone.mp4";
    r->segments = plan;
    Reports reports;
    r->merge([&reports](int32_t st, float p) { reports.add(st, p); });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 60));
    // merge runs the final alone, one task of one, so even the failure carries 1.0.
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(4, 1.0f)));
    EXPECT_FALSE(present(out));
}

TEST_F(RHVideoMergeAndSplitTest, CancelDuringTheFinalReportsOneCancel) {
    std::string out = path("cancel_final.mp4");
    auto r = renderer(out);
    r->audioUrl = path("song.mp4");
    r->audioMixRate = 0.5;  // voice and song: the filter-and-mix export
    Reports reports;
    r->merge([&reports](int32_t st, float p) { reports.add(st, p); });
    // Cancelled straight after the start, before this test turns the main loop again.
    r->cancel();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 60));
    RunLoop::main().runUntil([] { return false; }, 0.3);
    expectWellFormed(reports);
    EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(5, 1.0f)));
    EXPECT_FALSE(present(out));
}

TEST_F(RHVideoMergeAndSplitTest, ACancelWhileTheFinalExportIsSetUpEndsCancelledWithoutAMovie) {
    // The cancel comes after the final export's last check and before its session exists, so there
    // is nothing to stop: the export completes, and the run must still end cancelled without a movie.
    struct Route {
        const char* name;
        double audioMixRate;
        bool withSong;
        bool photoStory;
    };
    for (Route route : {Route{"settings export", 1.0, false, false}, Route{"filter and mix", 0.5, true, false},
                        Route{"photo story", 0.0, false, true}}) {
        SCOPED_TRACE(route.name);
        std::string out = path("cancel_in_setup.mp4");
        auto r = renderer(out);
        r->audioMixRate = route.audioMixRate;
        if (route.withSong) r->audioUrl = path("song.mp4");
        r->photoStory = route.photoStory;
        std::atomic<int> hookRuns{0};
        // The hook is handed the renderer instead of capturing it. Capturing the shared pointer
        // would make the renderer own itself, and the check on the weak pointer below could not
        // pass.
        r->setBeforeFinalExportForTesting([&hookRuns](RHVideoMergeAndSplit& self) {
            ++hookRuns;
            self.cancel();
        });
        Reports reports;
        render(*r, reports);
        // Proves that the route really went through the hook. Otherwise the cancel would not have
        // happened where this test needs it.
        EXPECT_EQ(hookRuns, 1);
        expectWellFormed(reports);
        EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(5, 1.0f)));
        EXPECT_FALSE(present(out)) << "a cancelled run leaves no movie";
        std::weak_ptr<RHVideoMergeAndSplit> weak = r;
        r.reset();
        // The loop is turned because work still queued on it may hold the renderer a little
        // longer.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return weak.expired(); }, 10)) << "the renderer is still held";
        EXPECT_EQ(reports.endCount(), 1u);
    }
}

TEST_F(RHVideoMergeAndSplitTest, PhotoStory) {
    for (bool withSong : {true, false}) {
        SCOPED_TRACE(withSong);
        std::string out = path("story.mp4");
        auto r = renderer(out);
        r->photoStory = true;
        if (withSong) r->audioUrl = path("song.mp4");
        r->audioOffset = secs(0.5);
        Reports reports;
        render(*r, reports);
        expectWellFormed(reports);
        EXPECT_EQ(reports.all.back(), (std::pair<int32_t, float>(3, 1.0f)));
        test::OracleResult o = test::oracleDecode(out);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_NEAR(o.videoDuration, 10.0, 0.05);
        // Two frames 5 s apart, with the second held as long, fill the 10 s.
        ASSERT_EQ(o.frames.size(), 2u);
        EXPECT_NEAR(o.frames[1].pts - o.frames[0].pts, 5.0, 0.01);
        // The klippet's first frame, over the black track.
        EXPECT_EQ(o.frames[0].index, 0);
        if (withSong) {
            // The rate sizes the window read next: it starts 1/100 s in, past the very edge, and
            // is 1/20 s long. With the song offset by 0.5 s that is about 0.51 s to 0.56 s of the
            // song.
            ASSERT_GT(o.sampleRate, 0);
            // The song from its offset: tone window 5 first.
            EXPECT_EQ(test::dominantToneWindow(o.audio.data() + o.sampleRate / 100, o.sampleRate / 20, o.sampleRate), 5);
        } else {
            // One sound track, silent, as long as the picture.
            ASSERT_GT(o.channels, 0);
            ASSERT_GT(o.sampleRate, 0);
            EXPECT_NEAR(double(o.audio.size()) / o.sampleRate, 10.0, 0.1);  // the first channel's samples
            // The loudest sample is compared with a small bound and not with zero, so slight noise
            // from encoding passes.
            float peak = 0;
            for (float v : o.audio) peak = std::max(peak, std::fabs(v));
            EXPECT_LT(peak, 0.001f);
        }
        // Removes the movie so the second round can't pass by decoding the first one's output.
        std::remove(out.c_str());
    }
}

// Without an asset every entry point ends failed, as a cut of a missing asset does.
TEST_F(RHVideoMergeAndSplitTest, NoAssetEndsFailedOnEveryPath) {
    using Start = void (*)(RHVideoMergeAndSplit&, RHRenderHandler);
    // None of the lambdas captures anything, so they convert to the plain function pointer type
    // and one loop can drive every entry point.
    const std::vector<std::pair<const char*, Start>> starts = {
        {"merge", [](RHVideoMergeAndSplit& r, RHRenderHandler h) { r.merge(std::move(h)); }},
        {"splitAndMerge", [](RHVideoMergeAndSplit& r, RHRenderHandler h) { r.splitAndMerge(std::move(h)); }},
        {"alopha", [](RHVideoMergeAndSplit& r, RHRenderHandler h) { r.alopha(secs(1), std::move(h)); }},
        {"epicize", [](RHVideoMergeAndSplit& r, RHRenderHandler h) { r.epicize(secs(1), std::move(h)); }},
        {"duet", [](RHVideoMergeAndSplit& r, RHRenderHandler h) { r.duet(MediaTime::zero(), std::move(h)); }},
        {"photo story", [](RHVideoMergeAndSplit& r, RHRenderHandler h) {
             // The flag must be set before the start, as it is what turns the same call into the
             // photo story.
             r.photoStory = true;
             r.splitAndMerge(std::move(h));
         }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        std::string out = path("no_asset.mp4");
        auto r = RHVideoMergeAndSplit::initWithAsset(nullptr);
        r->mergedFile = out;
        r->audioUrl = path("song.mp4");
        Reports reports;
        start(*r, [&reports](int32_t s, float p) { reports.add(s, p); });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return reports.endCount() > 0; }, 60));
        RunLoop::main().runUntil([] { return false; }, 0.1);
        expectWellFormed(reports);
        // Only the state is compared, since the share reported with a failure depends on how many
        // tasks the path has planned.
        EXPECT_EQ(reports.all.back().first, 4);
        EXPECT_FALSE(present(out));
    }
}

}  // namespace rh::merge_and_split_test
