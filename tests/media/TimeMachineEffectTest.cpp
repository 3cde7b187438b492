// Time-effect plans: every effect's edge cases as tables, the factory's names, and segments'
// comparison, copies and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "common/AppFileManager.h"
#include "media/RHAVUIEffect.h"
#include "media/TimeMachineEffect.h"
#include "platform/base/Log.h"
#include "support/TestHome.h"
#include "support/CapturedLog.h"

namespace rh::time_machine_test {

// A timescale of 600 holds the times used below as whole ticks, so no rounding reaches the
// expected strings: 0.375 s is 225 ticks and 2.49 s is 1494.
MediaTime sec(double s) { return MediaTime::makeWithSeconds(s, 600); }

// "[a,b]" forwards at speed 1, "[a,b]r" reversed, "[a,b]x0.5" at another speed.
std::vector<std::string> describe(const SegmentList& plan) {
    // The pieces keep the plan's order, so comparing the result with a table row checks the
    // sequence as well as the bounds. `%g` drops trailing zeros, which is why the tables say
    // `[0,3]` and not `[0.0,3.0]`.
    std::vector<std::string> out;
    for (const auto& s : plan) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "[%g,%g]%s", s->startTime.seconds(), s->endTime.seconds(),
                      s->reverse ? "r" : "");
        // The text has to be copied out here because `buf` is written again for the speed suffix.
        std::string text = buf;
        if (s->speed != 1.0) {
            std::snprintf(buf, sizeof buf, "x%g", s->speed);
            text += buf;
        }
        out.push_back(text);
    }
    return out;
}

// Each piece lasts its source length divided by its speed, and direction plays no part. For
// `[0,8]x2` and `[8,9]x0.5` that is 8/2 + 1/0.5 = 6 s.
double playedSeconds(const SegmentList& plan) {
    double total = 0;
    for (const auto& s : plan) total += (s->endTime - s->startTime).seconds() / s->speed;
    return total;
}

class TimeMachineEffectTest : public test::TestHomeTest {
protected:
    // Only lines logged at error level are returned, so logging at other levels cannot upset the
    // counts below.
    std::vector<std::string> errors() const { return log_.lines(LogLevel::Error); }
    test::CapturedLog log_;
};

TEST_F(TimeMachineEffectTest, PlansOfEveryEffect) {
    // The eighth of a second before a start of 0.5 s, played backwards and forwards four times:
    // eight pieces of 0.125 s, 1 s in all.
    const std::vector<std::string> stutter = {"[0.375,0.5]r", "[0.375,0.5]", "[0.375,0.5]r", "[0.375,0.5]",
                                              "[0.375,0.5]r", "[0.375,0.5]", "[0.375,0.5]r", "[0.375,0.5]"};
    // `head` is taken by value, so it can be extended and returned without touching the caller's
    // lists.
    auto with = [](std::vector<std::string> head, std::vector<std::string> mid, std::vector<std::string> tail) {
        head.insert(head.end(), mid.begin(), mid.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The same eight pieces as `stutter`, ending at `s` instead of 0.5; for 2.5 they alternate
    // between `[2.375,2.5]r` and `[2.375,2.5]`. Even indexes are the reversed ones, so the run
    // begins backwards.
    auto shifted = [](double s) {
        std::vector<std::string> v;
        char buf[64];
        for (int i = 0; i < 8; ++i) {
            std::snprintf(buf, sizeof buf, "[%g,%g]%s", s - 0.125, s, i % 2 == 0 ? "r" : "");
            v.push_back(buf);
        }
        return v;
    };
    // `s` is the effect's start and `d` the length of the source, both in seconds; `played` is the
    // expected running time of the finished plan.
    struct Case {
        std::string name;
        double s, d;
        std::vector<std::string> plan;
        double played;
    };
    // In the alopha rows the played time equals the source length, the stutter and slow part being
    // paid for by trimming the ends: with S 5 and D 15, 4 + 1 + 1 + 9 = 15. Epicize halves the
    // speed for up to 2.5 s from the start and doubles it elsewhere, so S 3 and D 9 give 1.5 + 5 +
    // 1.75 = 8.25. The livemoment and duet plans show no trace of the start, even where it lies
    // beyond the end (S 3, D 2).
    const std::vector<Case> cases = {
        {"alopha", 0.5, 2.5, with({"[0,0.5]"}, stutter, {"[0,0.5]x0.5"}), 2.5},
        {"alopha", 2.5, 2.5, with({"[2,2.5]"}, shifted(2.5), {"[2,2.5]x0.5"}), 2.5},
        {"alopha", 5, 15, with({"[1,5]"}, shifted(5), {"[4.5,5]x0.5", "[5,14]"}), 15},
        {"alopha", 14.5, 15, with({"[1.5,14.5]"}, shifted(14.5), {"[14,14.5]x0.5"}), 15},
        {"epicize", 3, 9, {"[0,3]x2", "[3,5.5]x0.5", "[5.5,9]x2"}, 8.25},
        {"epicize", 0, 9, {"[0,2.5]x0.5", "[2.5,9]x2"}, 8.25},
        {"epicize", 8, 9, {"[0,8]x2", "[8,9]x0.5"}, 6},
        {"epicize", 9, 9, {"[0,9]x2"}, 4.5},
        {"reverse", 0, 4, {"[0,4]r"}, 4},
        {"reverse", 1.5, 4, {"[1.5,4]r"}, 2.5},
        {"reverse", 4, 4, {}, 0},
        {"livemoment", 3, 2, {"[0,2]", "[0,2]r", "[0,2]", "[0,2]r", "[0,2]", "[0,2]r", "[0,2]", "[0,2]r"}, 16},
        {"livemoment", 0, 7, {"[0,7]", "[0,7]r", "[0,7]", "[0,7]r"}, 28},
        {"livemoment", 0, 7.5, {"[0,7.5]", "[0,7.5]r"}, 15},
        {"duet", 5, 24,
         {"[0,1.5]", "[13.5,15]", "[3,4.5]", "[16.5,18]", "[6,7.5]", "[19.5,21]", "[9,10.5]", "[22.5,24]"}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " S " + std::to_string(c.s) + " D " + std::to_string(c.d));
        auto plan = TimeMachineEffectFactory::genSegments(c.name, sec(c.s), sec(c.d));
        // A plan may be empty and still be a plan: reverse starting at the very end (S 4, D 4)
        // gets past this check and then matches an empty list.
        ASSERT_TRUE(plan);
        auto text = describe(*plan);
        EXPECT_EQ(text, c.plan);
        EXPECT_NEAR(playedSeconds(*plan), c.played, 1e-9);
        // Starts at either end of the source are where a zero-length piece could slip in, as with
        // epicize at S 9 and D 9, whose plan is the single piece `[0,9]x2`.
        for (const auto& s : *plan) EXPECT_LT(s->startTime, s->endTime) << "no empty segment";
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(TimeMachineEffectTest, RefusalsAnswerNothingWithTheirLogLine) {
    struct Case {
        std::string name;
        MediaTime s, d;
        std::string line;
    };
    // Each alopha row breaks one limit only: 0.49 s is too early in a long enough source, and 2.49
    // s is too short for an acceptable start. An invalid duration is logged as nan and an infinite
    // one as inf.
    const std::vector<Case> cases = {
        {"alopha", sec(0.49), sec(5), "start time must be great than 0.50000"},
        {"alopha", sec(1), sec(2.49), "av duration must be great than 2.5 seconds,given duration seconds=2.49000"},
        {"livemoment", sec(0), sec(0), "av duration must be positive,given duration seconds=0.00000"},
        {"livemoment", sec(0), MediaTime::invalid(), "av duration must be positive,given duration seconds=nan"},
        {"livemoment", sec(0), MediaTime::positiveInfinity(), "av duration must be positive,given duration seconds=inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Without clearing, lines from earlier rows would break the count of exactly one.
        log_.clear();
        EXPECT_FALSE(TimeMachineEffectFactory::genSegments(c.name, c.s, c.d));
        const auto errorLines = errors();
        // This must stop the test on a mismatch, since the next line indexes the first entry.
        ASSERT_EQ(errorLines.size(), 1u);
        EXPECT_EQ(errorLines[0], c.line);
    }
    // 2.5 s and 0.5 s themselves are accepted.
    EXPECT_TRUE(AlophaEffect().genSegments(sec(0.5), sec(2.5)));
}

TEST_F(TimeMachineEffectTest, FactoryFindsEffectsByNameInAnyCase) {
    for (const char* name : {"alopha", "ALOPHA", "Epicize", "reVerse", "livemoment", "LiveMoment", "duet"})
        EXPECT_TRUE(TimeMachineEffectFactory::findEffect(std::string(name))) << name;
    // The cast yields null both when nothing is found and when the effect is of another type, so
    // either mistake fails here.
    EXPECT_TRUE(dynamic_cast<LivemomentEffect*>(TimeMachineEffectFactory::findEffect(std::string("liveMoment")).get()));
    // The last name shows that the whole name has to match, not just its beginning.
    for (const char* name : {"", "none", "normal", "slowmo", "alophaeffect"})
        EXPECT_FALSE(TimeMachineEffectFactory::findEffect(std::string(name))) << name;
    EXPECT_FALSE(TimeMachineEffectFactory::findEffect(std::nullopt));
    EXPECT_FALSE(TimeMachineEffectFactory::genSegments(std::string("none"), sec(1), sec(5)));

    // 300/600 is the same 0.5 s limit that the refusals test probes from below.
    EXPECT_EQ(AlophaEffect().minTime(), MediaTime::make(300, 600));
    EXPECT_EQ(AlophaEffect().maxTime(sec(10)), sec(10));
    // Duet's latest start is half the source length, 5 s of 10.
    EXPECT_EQ(DuetEffect().maxTime(sec(10)), sec(5));
    EXPECT_EQ(EpicizeEffect().minTime(), MediaTime::zero());

    // The option model asks with its own name and start (zero when unset).
    auto option = RHAVUIEffect::initWithTwoName(std::string("Reverse"), std::string("Reverse"));
    auto plan = option->genSegments(sec(4));
    ASSERT_TRUE(plan);
    EXPECT_EQ(describe(*plan), (std::vector<std::string>{"[0,4]r"}));
    EXPECT_EQ(option->startTime(), MediaTime::zero());  // an unset start becomes zero and stays so
    option->setStartTime(sec(1));
    EXPECT_EQ(describe(*option->genSegments(sec(4))), (std::vector<std::string>{"[1,4]r"}));
    EXPECT_EQ(option->startTime(), sec(1));
    // A start that is no point in time plans from zero, as an unset one does.
    for (MediaTime odd : {MediaTime::indefinite(), MediaTime::positiveInfinity(), MediaTime::invalid()}) {
        option->setStartTime(odd);
        auto fromZero = option->genSegments(sec(4));
        ASSERT_TRUE(fromZero);
        EXPECT_EQ(describe(*fromZero), (std::vector<std::string>{"[0,4]r"}));
        EXPECT_EQ(option->startTime(), MediaTime::zero());
    }
    // With no name there is no effect to ask, so the answer is no plan rather than an empty one.
    EXPECT_FALSE(RHAVUIEffect::initWithTwoName(std::nullopt, std::nullopt)->genSegments(sec(4)));
}

TEST_F(TimeMachineEffectTest, SegmentsCompareCopyAndOwnTheirFiles) {
    // The two segments cover 0.5 to 2 s in different timescales, and `b` is also reversed at
    // double speed. Their equality shows that the comparison looks at the times by value and
    // ignores direction and speed.
    auto a = Segment::make(MediaTime::make(1, 2), sec(2));
    auto b = Segment::make(MediaTime::make(300, 600), MediaTime::make(2, 1), true, 2.0);
    EXPECT_TRUE(a->isEqualSameDuration(b.get()));
    EXPECT_FALSE(a->isEqualSameDuration(nullptr));
    EXPECT_FALSE(a->isEqualSameDuration(Segment::make(sec(0.5), sec(2.5)).get()));

    std::string path = a->generateOutputFile();
    // The path is made once and then kept; a second call must not give a new name.
    EXPECT_EQ(a->generateOutputFile(), path);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(AppFileManager::privateDataPath()));
    EXPECT_EQ(std::filesystem::path(path).filename().string().size(), 36u + 4u);
    EXPECT_EQ(path.substr(path.size() - 4), ".mp4");
    // A failed assertion inside this lambda returns from the lambda only, so the test itself would
    // go on.
    auto touch = [](const std::string& p) {
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fclose(f);
    };
    touch(path);
    std::string extra = home_.file("old_reverse.mp4");
    touch(extra);
    // The second call under the same key replaces the first entry, whose file is never created.
    a->putFile("OLD_REVERSE", home_.file("replaced.mp4"));
    a->putFile("OLD_REVERSE", extra);
    EXPECT_EQ(a->getFileOfType("OLD_REVERSE"), extra);
    EXPECT_FALSE(a->getFileOfType("SPEED"));

    auto copy = a->copy();
    EXPECT_EQ(copy->outputFile, path);
    EXPECT_FALSE(copy->files);
    EXPECT_TRUE(copy->isEqualSameDuration(a.get()));
    auto mutableCopy = b->mutableCopy();
    EXPECT_TRUE(mutableCopy->reverse);
    EXPECT_EQ(mutableCopy->speed, 2.0);
    // The text before the brace is skipped. The output file reads `(null)` because `b` never
    // generated one.
    EXPECT_EQ(b->description().substr(b->description().find('{')),
              "{startTime=0.50000,endTime=2.00000,reverse=true,speed=2.00,outputFile=(null)}");

    // Destroying the copy deletes the file the original still names; the extra file stays (the
    // copy has no files).
    copy.reset();
    // `copy` was the only owner, so the reset destroyed the segment at once.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(extra));
    EXPECT_EQ(a->outputFile, path);
    a->deleteOutputFile();  // the output file is gone already: skipped
    EXPECT_FALSE(std::filesystem::exists(extra));
    // The map remains but is emptied, unlike the copy's, which was never there.
    EXPECT_TRUE(a->files && a->files->empty());
    EXPECT_EQ(a->outputFile, path);
}

}  // namespace rh::time_machine_test
