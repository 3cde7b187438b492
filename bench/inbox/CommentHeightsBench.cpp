// The comment list's row heights: 1,000 mixed comments (plain text, @handles and #tags in the bold
// link font, line breaks, long words, kinds measured at 200 or 255 points) measured as the list
// does, with the link fonts applied; each pass starts with the text measurer's cache empty.
// Baseline: the text measurer's own wrapped size of the same plain texts in the regular font, with
// the cache off: the work a list without link fonts would do.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMain.h"
#include "inbox/RHCommentsTableViewController.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/UIValues.h"
#include "widgets/TextHelpers.h"

namespace comment_heights_bench {

struct Sample {
    std::string text;
    double width;
};

const std::vector<Sample>& samples() {
    static const std::vector<Sample> all = [] {
        const std::vector<std::string> parts = {
            "love this",          "@dancer_01 you nailed it", "#summer #vibes all day", "so good\nsecond line",
            "supercalifragilisticexpialidociousness", "haha", "what song is this? @dj_k", "🔥🔥🔥 so fire",
        };
        std::vector<Sample> out;
        for (size_t i = 0; i < 1000; ++i) {
            std::string text;
            for (size_t j = 0; j <= i % 6; ++j) text += (j ? " " : "") + parts[(i + j * 3) % parts.size()];
            out.push_back({text, i % 4 == 0 ? 200.0 : 255.0});
        }
        return out;
    }();
    return all;
}

void BM_CommentRowHeights(benchmark::State& state) {
    rh::TextAttributes text, link;
    text.font = rh::Font{"AvenirNext-Regular", 14};
    link.font = rh::Font{"AvenirNext-Bold", 14};
    for (auto _ : state) {
        rh::TextMeasurer::shared().purgeCache();
        double total = 0;
        for (const auto& s : samples()) {
            rh::AttributedString measured(s.text, text);
            rh::applyTagLinkToAttrString(measured, link);
            rh::applyAtLinkToAttrString(measured, link);
            total += measured.boundingSize(s.width, *text.font).height + 43;
        }
        benchmark::DoNotOptimize(total);
    }
}

// The wrapped size alone, of strings already styled: what the kit's measure costs.
void BM_StyledTextBoundingSizes(benchmark::State& state) {
    rh::TextAttributes text, link;
    text.font = rh::Font{"AvenirNext-Regular", 14};
    link.font = rh::Font{"AvenirNext-Bold", 14};
    std::vector<rh::AttributedString> styled;
    for (const auto& s : samples()) {
        rh::AttributedString measured(s.text, text);
        rh::applyTagLinkToAttrString(measured, link);
        rh::applyAtLinkToAttrString(measured, link);
        styled.push_back(std::move(measured));
    }
    for (auto _ : state) {
        rh::TextMeasurer::shared().purgeCache();
        double total = 0;
        for (size_t i = 0; i < styled.size(); ++i) total += styled[i].boundingSize(samples()[i].width, *text.font).height;
        benchmark::DoNotOptimize(total);
    }
}

void BM_PlainTextHeightsBaseline(benchmark::State& state) {
    const rh::Font font{"AvenirNext-Regular", 14};
    rh::TextMeasurer::shared().setCachingEnabled(false);
    for (auto _ : state) {
        double total = 0;
        for (const auto& s : samples()) total += rh::TextMeasurer::shared().boundingSize(s.text, font, s.width).height + 43;
        benchmark::DoNotOptimize(total);
    }
    rh::TextMeasurer::shared().setCachingEnabled(true);
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_CommentRowHeights", BM_CommentRowHeights},
        {"BM_PlainTextHeightsBaseline", BM_PlainTextHeightsBaseline},
        {"BM_StyledTextBoundingSizes", BM_StyledTextBoundingSizes},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_CommentRowHeights, BM_PlainTextHeightsBaseline);
RH_BENCH_GOAL("comment row heights (1,000 mixed)", BM_CommentRowHeights, BM_PlainTextHeightsBaseline, "", 2.0);

}  // namespace comment_heights_bench
