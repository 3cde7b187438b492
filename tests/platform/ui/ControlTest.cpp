/*
 * Drives the platform layer's controls, labels, attributed text and image loading through their
 * public calls. The fixture shows one controller before a test body runs; tests that need touches
 * place their views in it and let the driver tap or drag, while tests about state or measuring use
 * views that never enter a window. Text tests give the shared measurer a fixed advance of 10
 * points per character, so expected widths can be counted by hand from the letters. The largest
 * test crosses setters, label kinds, earlier contents and new texts, and runs the same steps on
 * every combination.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/Control.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

class ControlTest : public UIKitTest {
protected:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    void SetUp() override { show(vc_); }
    // Adds a view to the shown controller and hands the same pointer back, so a test can build and
    // place it in one expression. A view outside the window would give the driver's touches
    // nothing to land on.
    template <class T>
    std::shared_ptr<T> place(std::shared_ptr<T> v) {
        vc_->view()->addSubview(v);
        return v;
    }
};

TEST_F(ControlTest, ButtonActionsRunOnTouchUpInsideAndDropDeadTargets) {
    struct Screen {
        int taps = 0;
        void pressed(Control&) { ++taps; }
    };
    // The test's one strong pointer to the target, so the reset further down destroys the Screen
    // unless the button keeps a share in it.
    auto screen = std::make_shared<Screen>();
    auto button = place(std::make_shared<Button>(Rect(10, 100, 120, 44)));
    button->setTitle("Go", ControlStates::Normal);
    button->addTarget(screen, &Screen::pressed, ControlEvent::TouchUpInside, "pressed:");
    EXPECT_EQ(button->actionsForControlEvent(ControlEvent::TouchUpInside), std::vector<std::string>{"pressed:"});
    ASSERT_TRUE(driver_.tap(*button).ok());
    EXPECT_EQ(screen->taps, 1);
    // A drag that leaves the control ends outside: no action.
    ASSERT_TRUE(driver_.pan(*button, {0, 200}).ok());
    EXPECT_EQ(screen->taps, 1);
    screen.reset();
    ASSERT_TRUE(driver_.tap(*button).ok());  // the target is gone: nothing runs, nothing crashes
    // The tap counter went away with the Screen, so the result is read from the button: the dead
    // entry must be removed, not merely skipped.
    EXPECT_EQ(button->targetCount(), 0u);
}

TEST_F(ControlTest, ButtonStatesFallBackToNormal) {
    Button b;
    b.setTitle("Follow", ControlStates::Normal);
    b.setTitle("Following", ControlStates::Selected);
    b.setTitleColor(Color::white(), ControlStates::Normal);
    b.setTitleColor(Color::rgb255(0, 122, 255), ControlStates::Disabled);
    EXPECT_EQ(b.currentTitle(), "Follow");
    b.setSelected(true);
    EXPECT_EQ(b.currentTitle(), "Following");
    b.setSelected(false);
    // Disabled has a colour of its own but no title, so the two lookups part here: the colour
    // comes from Disabled, the title from Normal.
    b.setEnabled(false);
    EXPECT_EQ(b.currentTitle(), "Follow") << "no disabled title: the normal one";
    EXPECT_EQ(b.currentTitleColor(), Color::rgb255(0, 122, 255));
    // Takes the Normal title away, which leaves the fallback with nothing to give.
    b.setTitle(std::nullopt, ControlStates::Normal);
    EXPECT_EQ(b.currentTitle(), std::nullopt);
    // A pass is run before the label is read; a missing title must show there as an empty string,
    // not as the last text.
    b.layoutIfNeeded();
    EXPECT_EQ(b.titleLabel()->text(), "");
}

TEST_F(ControlTest, ValuesSetByCodeNeverSendValueChanged) {
    int changes = 0;
    // One counter serves the four controls, so the total at the end is a sum over them.
    auto count = [&](Control&) { ++changes; };
    auto seg = place(std::make_shared<SegmentedControl>(std::vector<std::string>{"All", "Mine"}));
    seg->setFrame(Rect(0, 100, 200, 30));
    auto sw = place(std::make_shared<Switch>(Rect(0, 200, 51, 31)));
    auto slider = place(std::make_shared<Slider>(Rect(0, 300, 200, 30)));
    auto pages = place(std::make_shared<PageControl>(Rect(0, 400, 200, 37)));
    pages->setNumberOfPages(3);
    for (Control* c : std::initializer_list<Control*>{seg.get(), sw.get(), slider.get(), pages.get()})
        c->addAction("changed:", count, ControlEvent::ValueChanged);

    seg->setSelectedSegmentIndex(1);
    sw->setOn(true, true);
    slider->setValue(0.5);
    pages->setCurrentPage(2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(seg->selectedSegmentIndex(), 1);

    // The control spans x 0 to 200 and y 100 to 130 with two segments, so this point falls in the
    // left one. The selection goes from 1 to 0 and sends the first change.
    ASSERT_TRUE(driver_.tapAt({50, 115}).ok());  // the first segment
    EXPECT_EQ(seg->selectedSegmentIndex(), 0);
    ASSERT_TRUE(driver_.tapAt({50, 115}).ok());  // already selected: no change
    ASSERT_TRUE(driver_.tap(*sw).ok());
    EXPECT_FALSE(sw->isOn());
    // 150 of the slider's 200 points is 0.75, away from the 0.5 set by code, so this is the third
    // change.
    ASSERT_TRUE(driver_.tapAt({150, 315}).ok());
    EXPECT_DOUBLE_EQ(slider->value(), 0.75);
    ASSERT_TRUE(driver_.tapAt({20, 418}).ok());  // left half: back one page
    EXPECT_EQ(pages->currentPage(), 1);
    // One change each from the segments, the switch, the slider and the pages (2 back to 1); the
    // second tap on the first segment adds none.
    EXPECT_EQ(changes, 4);
}

TEST_F(ControlTest, LabelWrapsWordsAndShrinksWithTheTextMeasurer) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);  // 10 pt per character
    Label label(Rect(0, 0, 100, 20));
    label.setText("hello brave new world");
    // Zero means no limit on lines, so wrapping alone decides the count.
    label.setNumberOfLines(0);
    double line = TextMeasurer::shared().metrics(label.font()).lineHeight;
    Size s = label.sizeThatFits({100, 1000});
    // "hello brave" would be 11 characters, 110 points, so the line breaks after "hello". "brave
    // new" takes 90 and has no room for " world". The width reported is that of the widest line,
    // not the 100 offered.
    EXPECT_EQ(s.width, 90);  // "hello", "brave new", "world"
    EXPECT_EQ(s.height, std::ceil(line * 3));
    EXPECT_EQ(label.displayedLines(), (std::vector<std::string>{"hello", "brave new", "world"}));
    label.setNumberOfLines(2);
    EXPECT_EQ(label.displayedLines(), (std::vector<std::string>{"hello", "brave new"}));
    EXPECT_EQ(label.sizeThatFits({100, 1000}).height, std::ceil(line * 2));
    // The text has 21 characters at 10 points each, and as a single line it is not cut by the
    // limit of two.
    EXPECT_EQ(label.sizeThatFits({0, 0}).width, 210) << "no width: one unbroken line per paragraph";

    label.setNumberOfLines(1);
    label.setAdjustsFontSizeToFitWidth(true);
    label.setMinimumScaleFactor(0.7);
    label.setText("abcdefghij");  // 100 pt: fits
    // No font was set on the label, so 17 is the size it starts with.
    EXPECT_DOUBLE_EQ(label.displayedPointSize(), 17);
    label.setText("abcdefghijklmnopqrst");  // never fits with a fixed advance: the minimum scale
    // 20 characters stay 200 points wide at any size, so shrinking cannot reach the 100 available
    // and stops at the floor, 17 * 0.7 = 11.9.
    EXPECT_NEAR(label.displayedPointSize(), 17 * 0.7, 1e-9);
}

TEST_F(ControlTest, AttributedTextRunsCountUtf16) {
    AttributedString s("a😀b");
    // Lengths and ranges count UTF-16 units: "a" is unit 0, the emoji takes units 1 and 2, "b" is
    // unit 3.
    EXPECT_EQ(s.length(), 4u);
    TextAttributes bold;
    bold.font = Font::boldSystemFont(15);
    // {1, 1} would end at 2, between the halves of the emoji; {3, 2} would end at 5 in a text of
    // 4.
    EXPECT_FALSE(s.setAttributes({1, 1}, bold)) << "half of a surrogate pair";
    EXPECT_FALSE(s.setAttributes({3, 2}, bold)) << "past the end";
    EXPECT_FALSE(s.addAttributes({0, 2}, bold)) << "half of a surrogate pair";
    EXPECT_FALSE(s.addAttributes({4, 1}, bold)) << "past the end";
    EXPECT_TRUE(s.setAttributes({1, 2}, bold));
    // The attributes split the text into "a", the emoji and "b". The count also shows that the
    // four refused calls left no run behind.
    ASSERT_EQ(s.runs().size(), 3u);
    EXPECT_EQ(s.runs()[1].range, (TextRange{1, 2}));
    // Unit 2 is the second half of the pair; a lookup there still answers with the middle run.
    EXPECT_EQ(s.attributesAt(2).font, bold.font);
    auto sub = s.substring({1, 3});
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->string(), "😀b");
    Label label;
    label.setAttributedText(s);
    EXPECT_EQ(label.text(), "a😀b");
    // Single-byte text: the same bounds.
    AttributedString ascii("abc");
    // {2, 2} ends at 4 in a text of 3, and {4, 0} starts past the end although it is empty. {3,
    // 0}, empty and exactly at the end, is accepted but adds no run, as the count of two below
    // shows.
    EXPECT_FALSE(ascii.addAttributes({2, 2}, bold));
    EXPECT_FALSE(ascii.setAttributes({4, 0}, bold));
    EXPECT_TRUE(ascii.setAttributes({3, 0}, bold));
    EXPECT_TRUE(ascii.addAttributes({1, 2}, bold));
    ASSERT_EQ(ascii.runs().size(), 2u);
    EXPECT_EQ(ascii.runs()[1].range, (TextRange{1, 2}));
}

// A text set on a label is that text in plain attributes whatever the label showed before (plain,
// styled, in several runs, a picture), and the label asks for a layout only when that changes what
// it holds.
// A label that lays itself out (as the kit's label subclasses do), counting its passes.
class LaidOutLabel final : public Label {
public:
    using Label::Label;
    // Places nothing, so the counter moves just when a layout really reaches this label.
    void layoutSubviews() override { ++passes; }
    int passes = 0;
};

TEST_F(ControlTest, SetTextHoldsThePlainTextAndLaysOutOnlyWhenItChanges) {
    TextAttributes bold;
    bold.font = Font::boldSystemFont(15);
    AttributedString twoRuns("Ann Bo");
    // Bold covers "Ann" while " Bo" stays plain: two runs with the same letters as the text "Ann
    // Bo" below, so setting that text is still a change.
    ASSERT_TRUE(twoRuns.setAttributes({0, 3}, bold));
    const std::vector<std::pair<const char*, AttributedString>> before = {
        {"nothing", AttributedString()},
        {"plain", AttributedString("Ann")},
        {"the same text in bold", AttributedString("Ann", bold)},
        {"two runs", twoRuns},
        {"a picture", AttributedString::withAttachment(Image::filledWithColor(Color::white(), Size{4, 4}), Rect(0, 0, 4, 4))},
    };
    // A kit label alone has nothing to lay out for a new text (it is measured and drawn from its
    // bounds); one that lays itself out or holds subviews is owed a pass.
    struct Kind {
        const char* name;
        // Makes a new label for each round, so no text or pending layout is carried from one to
        // the next.
        std::function<std::shared_ptr<Label>()> make;
        // Whether a changed text or size must leave the label asking for a layout.
        bool laysOut;
    };
    const std::vector<Kind> kinds = {
        {"a kit label", [] { return std::make_shared<Label>(Rect(0, 0, 100, 20)); }, false},
        {"a label laying itself out", [] { return std::make_shared<LaidOutLabel>(Rect(0, 0, 100, 20)); }, true},
        {"a label holding a view",
         [] {
             auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
             label->addSubview(std::make_shared<View>(Rect(0, 0, 4, 4)));
             return label;
         },
         true},
        {"a label holding a constraint",
         [] {
             auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
             // There is no second item, so the constant is the whole rule: the width equals 100.
             label->addConstraint(LayoutConstraint::constraintWithItem(label, LayoutAttribute::Width, LayoutRelation::Equal,
                                                                       nullptr, LayoutAttribute::NotAnAttribute, 1, 100));
             return label;
         },
         true},
        {"a controller's label",
         [controller = std::make_shared<ViewController>()] {
             auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
             // The controller is captured by the factory and outlives each call; a later call
             // gives it a new label as its view.
             controller->setView(label);
             return label;
         },
         true},
        {"a label whose view and constraint went",
         [] {
             auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
             auto view = std::make_shared<View>(Rect(0, 0, 4, 4));
             label->addSubview(view);
             view->removeFromSuperview();
             auto width = LayoutConstraint::constraintWithItem(label, LayoutAttribute::Width, LayoutRelation::Equal, nullptr,
                                                               LayoutAttribute::NotAnAttribute, 1, 100);
             label->addConstraint(width);
             // What counts is what the label holds now: with view and constraint gone, it is owed
             // no more than a plain kit label.
             label->removeConstraint(width.get());
             return label;
         },
         false},
    };
    // Past the string's own small buffer too: a text copied in may need the label's storage to grow.
    const std::vector<std::string> texts = {"", "Ann", "Bo", "Ann Bo", "a\xF0\x9F\x98\x80" "b", "\xFF",
                                            "Annabel Bo-Carlsson, 1,234 hearts"};
    // setText takes a string of its own; assignText copies from a text held elsewhere (here a
    // buffer that is not a string, filled anew each time), and the two hold and lay out alike.
    struct Setter {
        const char* name;
        std::function<void(Label&, const std::string&)> set;
    };
    const std::vector<Setter> setters = {
        {"setText", [](Label& label, const std::string& text) { label.setText(text); }},
        {"assignText",
         [](Label& label, const std::string& text) {
             // The buffer dies when the lambda returns, so a label that kept the view instead of
             // copying it would be left pointing at freed memory.
             std::vector<char> held(text.begin(), text.end());
             label.assignText(std::string_view(held.data(), held.size()));
         }},
    };
    for (const Setter& setter : setters) {
        for (const Kind& kind : kinds) {
            for (const auto& [name, shown] : before) {
                // Two setters, six kinds, five earlier contents and seven texts make 420 rounds;
                // the trace names the one that failed.
                for (const std::string& text : texts) {
                    SCOPED_TRACE(std::string(setter.name) + ", " + kind.name + ", " + name + " -> \"" + text + "\"");
                    auto label = kind.make();
                    label->setAttributedText(shown);
                    // Settles what making and filling the label left pending, so a layout wanted
                    // later can be put down to the setter.
                    label->layoutIfNeeded();
                    ASSERT_FALSE(label->needsLayout());
                    const auto* laidOut = dynamic_cast<LaidOutLabel*>(label.get());
                    // Settling may already have run passes, so the later check counts from here
                    // instead of from zero.
                    const int passes = laidOut ? laidOut->passes : 0;
                    // Compares attributes as well as letters: "Ann" over plain "Ann" is no change,
                    // while "Ann" over bold "Ann" is one.
                    const bool changes = !(shown == AttributedString(text));
                    setter.set(*label, text);
                    EXPECT_EQ(label->attributedText(), AttributedString(text));
                    EXPECT_EQ(label->text(), text);
                    EXPECT_EQ(label->needsLayout(), changes && kind.laysOut);
                    label->layoutIfNeeded();
                    if (laidOut) {
                        EXPECT_EQ(laidOut->passes, passes + (changes ? 1 : 0));
                    }
                    // The same text again is no change.
                    setter.set(*label, text);
                    EXPECT_FALSE(label->needsLayout());
                    EXPECT_EQ(label->attributedText(), AttributedString(text));
                    // Another text after it, and back: the label holds each as plain text.
                    setter.set(*label, text + "z");
                    EXPECT_EQ(label->attributedText(), AttributedString(text + "z"));
                    setter.set(*label, text);
                    EXPECT_EQ(label->attributedText(), AttributedString(text));
                }
            }
        }
    }
    // A part of the label's own text copied over it.
    {
        auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
        label->setText("Annabel Bo-Carlsson, 1,234 hearts");
        // Skips the 8 characters of "Annabel " and takes the 11 of "Bo-Carlsson". The view looks
        // into the text being replaced, so an assignment that released its storage before copying
        // would read what it had just destroyed.
        label->assignText(std::string_view(label->attributedText().string()).substr(8, 11));
        EXPECT_EQ(label->attributedText(), AttributedString("Bo-Carlsson"));
        // Here source and destination start at the same place, and the text shrinks from 11
        // characters to 2.
        label->assignText(std::string_view(label->attributedText().string()).substr(0, 2));
        EXPECT_EQ(label->attributedText(), AttributedString("Bo"));
    }
    for (const Kind& kind : kinds) {
        // A new size is owed a pass as a new text is; a move of the same size is owed none.
        SCOPED_TRACE(kind.name);
        auto label = kind.make();
        label->setText("Ann");
        label->layoutIfNeeded();
        label->setFrame(Rect(10, 0, 100, 20));
        EXPECT_FALSE(label->needsLayout());
        label->setFrame(Rect(10, 0, 140, 20));
        EXPECT_EQ(label->needsLayout(), kind.laysOut);
        label->layoutIfNeeded();
        // The width stays 140 and the height goes from 20 to 30, this time through the bounds
        // instead of the frame.
        label->setBounds(Rect(0, 0, 140, 30));
        EXPECT_EQ(label->needsLayout(), kind.laysOut);
        label->layoutIfNeeded();
        // The layout pass must not put the old height back.
        EXPECT_EQ(label->bounds().height(), 30);
    }
}

TEST_F(ControlTest, AttributedStringBoundingSizeWrapsRunsInTheirOwnFonts) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);  // 10 pt per character, whatever the font
    const Font regular{"AvenirNext-Regular", 14};
    const Font big{"AvenirNext-Bold", 28};
    const double small = TextMeasurer::shared().metrics(regular).lineHeight;
    const double tall = TextMeasurer::shared().metrics(big).lineHeight;
    // With equal line heights, the mixed cases below could not tell which run set the height of a
    // line.
    ASSERT_GT(tall, small);
    struct Case {
        const char* name;
        std::string text;
        // In UTF-16 units. In the text of three emoji lines the first takes 2 + 1 + 5 units and
        // its newline 1, so {9, 8} is the second line without its newline.
        std::optional<TextRange> bigRange;
        double width;
        // Widths count characters, not units: an emoji, a space and five letters are 7 characters,
        // 70 points.
        Size size;
    };
    // {6, 5} covers "brave", so the second line is tall although "new" beside it is small. {8, 3}
    // covers "rld", and "world" still moves down whole, because "hello world" needs 110 points of
    // the 100. Twelve letters in 50 points break as 5, 5 and 2.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt, 100, {0, 0}},
        {"one line", "hello world", std::nullopt, 1000, {110, small}},
        {"word wrap", "hello brave new world", std::nullopt, 100, {90, 3 * small}},
        {"a line as tall as its tallest font", "hello brave new world", TextRange{6, 5}, 100, {90, small + tall + small}},
        {"hard breaks, an empty line", "ab\n\ncd", std::nullopt, 100, {20, 3 * small}},
        {"a long word breaks between characters", "abcdefghijkl", std::nullopt, 50, {50, 3 * small}},
        {"trailing blanks take no width", "hello   ", std::nullopt, 50, {50, small}},
        {"a word across runs stays whole", "hello world", TextRange{8, 3}, 100, {50, small + tall}},
        {"runs after surrogate pairs", "\U0001F600 hello\n\U0001F600 brave\n\U0001F600 world", TextRange{9, 8}, 1000,
         {70, small + tall + small}},
        {"a run ending in a pair", "ab \U0001F600\U0001F600 cd ef", TextRange{3, 4}, 1000, {110, tall}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextAttributes plain;
        plain.font = regular;
        AttributedString s(c.text, plain);
        if (c.bigRange) {
            TextAttributes bold;
            bold.font = big;
            // Lays the big font over part of a string that is regular throughout, so the text
            // outside the range keeps the regular one.
            ASSERT_TRUE(s.addAttributes(*c.bigRange, bold));
        }
        const Size size = s.boundingSize(c.width, regular);
        EXPECT_DOUBLE_EQ(size.width, c.size.width);
        EXPECT_DOUBLE_EQ(size.height, c.size.height);
    }
    // Runs without a font measure in the default one.
    EXPECT_DOUBLE_EQ(AttributedString("hello brave new world").boundingSize(100, big).height, 3 * tall);
    // The measurer is shared, so the fixed advance is lifted once the cases are done.
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
}

TEST_F(ControlTest, ImagesLoadFromBytesFilesAndNamesAndUnknownOnesGiveNothing) {
    EXPECT_EQ(imageNamed("no_such_image"), nullptr);
    EXPECT_EQ(imageNamed(""), nullptr);
    std::vector<uint8_t> junk{1, 2, 3, 4};
    EXPECT_EQ(imageWithData(junk), nullptr);
    EXPECT_EQ(imageWithContentsOfFile(home_.file("missing.png")), nullptr);

    // 4 by 2 is in points at scale 2; decoding the PNG with the same scale must give that size
    // back.
    auto red = Image::filledWithColor(Color::rgb255(255, 0, 0), {4, 2}, 2);
    auto png = ImageCodec::encodePNG(*red);
    ASSERT_TRUE(png.ok());
    auto fromBytes = imageWithData(*png, 2);
    ASSERT_NE(fromBytes, nullptr);
    EXPECT_EQ(fromBytes->size(), (Size{4, 2}));
    // The load below passes no scale, so the @2x in the file name has to supply the 2.
    ASSERT_TRUE(ImageCodec::writeFileAtomically(home_.file("badge@2x.png"), *png).ok());
    auto fromFile = imageWithContentsOfFile(home_.file("badge@2x.png"));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile->scale(), 2);

    ImageView view(fromFile);
    // An image view made from an image takes the image's size in points and starts at the origin.
    EXPECT_EQ(view.frame(), Rect(0, 0, 4, 2));
    EXPECT_EQ(view.displayedImage(), fromFile);
    EXPECT_EQ(view.layer().contents(), fromFile) << "the layer shows what the view holds";
    // Same size and colour but another object. The comparison is by pointer, so a layer left with
    // the old image would be noticed.
    view.setImage(fromBytes);
    EXPECT_EQ(view.layer().contents(), fromBytes);
}

}  // namespace
}  // namespace rh::test
