// Data detection in text (links, dates, phone numbers, addresses) and a text view's taps on what it
// found: the delegate is asked, then the application opens the item; a long press, a moving touch,
// a tap beside the item or an editable view opens nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "UITestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/DataDetector.h"
#include "platform/ui/TextInput.h"

namespace rh {
// Readable failures.
void PrintTo(const DetectedData& d, std::ostream* out) {
    *out << "{" << d.range.location << "+" << d.range.length << " " << d.type << " " << d.url << "}";
}

}  // namespace rh

namespace rh::test {
namespace {

// Dates read in the process's time zone: the cases run in UTC.
class DataDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        if (savedTz_) setenv("TZ", savedTz_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> savedTz_;
};

std::string dateUrl(int64_t seconds) { return "date:" + std::to_string(seconds); }

TEST_F(DataDetectorTest, EachKindIsFoundWithItsUrlAndUtf16Range) {
    struct Case {
        const char* text;
        DataDetectorTypes types;
        std::vector<DetectedData> want;
    };
    using namespace DataDetector;
    const Case cases[] = {
        {"see http://a.example/x?y=1.", Link, {{{4, 22}, Link, "http://a.example/x?y=1"}}},
        {"(HTTPS://b.example)", Link, {{{1, 17}, Link, "HTTPS://b.example"}}},
        {"go to www.reelhop.test, now", Link, {{{6, 16}, Link, "http://www.reelhop.test"}}},
        {"http:// alone, xwww.no", Link, {}},
        {"call +1 (555) 123-4567 today", PhoneNumber, {{{5, 17}, PhoneNumber, "tel:15551234567"}}},
        {"5551234", PhoneNumber, {{{0, 7}, PhoneNumber, "tel:5551234"}}},
        {"short 123-456 and long 1234567890123456", PhoneNumber, {}},
        {"code 5551234x glued", PhoneNumber, {}},
        {"on 2026-12-17 at noon", CalendarEvent, {{{3, 10}, CalendarEvent, dateUrl(1797465600)}}},
        {"2026-12-17T08:30 meet", CalendarEvent, {{{0, 16}, CalendarEvent, dateUrl(1797465600 + 8 * 3600 + 30 * 60)}}},
        {"due 12/17/2026.", CalendarEvent, {{{4, 10}, CalendarEvent, dateUrl(1797465600)}}},
        {"due 12/17/26", CalendarEvent, {{{4, 8}, CalendarEvent, dateUrl(1797465600)}}},
        {"December 17, 2026!", CalendarEvent, {{{0, 17}, CalendarEvent, dateUrl(1797465600)}}},
        {"dec 17 2026", CalendarEvent, {{{0, 11}, CalendarEvent, dateUrl(1797465600)}}},
        {"the 17th December 2026", CalendarEvent, {{{4, 18}, CalendarEvent, dateUrl(1797465600)}}},
        {"2026-02-30 and 13/01/2026", CalendarEvent, {}},
        {"meet at 221 Baker Street.", Address, {{{8, 16}, Address, "maps:?q=221%20Baker%20Street"}}},
        {"12 Long Oak Ave. then", Address, {{{0, 16}, Address, "maps:?q=12%20Long%20Oak%20Ave."}}},
        {"I have 3 dogs", Address, {}},
        // UTF-16 ranges: the emoji takes two units.
        {"😀 www.a.test", Link, {{{3, 10}, Link, "http://www.a.test"}}},
        {"nothing here", All, {}},
        {"www.a.test", None, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(detectData(c.text, c.types), c.want) << c.text;
}

TEST_F(DataDetectorTest, ALinkOrADateNeverReadsAsAPhoneNumberEvenWhenOnlyNumbersAreAsked) {
    // "2026-12-17" has eight digits and dashes; the link's digits too.
    EXPECT_TRUE(detectData("on 2026-12-17 see http://a.test/55512345678", DataDetector::PhoneNumber).empty());
    const auto both =
        detectData("ring 555 123 4567 or visit www.a.test on 1/2/2027", DataDetector::PhoneNumber | DataDetector::Link);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].url, "tel:5551234567");
    EXPECT_EQ(both[1].url, "http://www.a.test");
}

// A text view with ten points per character, so each character's place is known.
class TextViewDetectionTest : public UIKitTest {
public:  // table-driven cases act through these
    struct Delegate : TextViewDelegate {
        std::optional<bool> answer;
        std::vector<std::string> asked;
        std::optional<bool> textViewShouldInteractWithURLInRange(TextView&, const std::string& url, TextRange) override {
            asked.push_back(url);
            return answer;
        }
    };
    void SetUp() override {
        TextMeasurer::shared().setFixedAdvanceForTesting(10);
        Application::resetForTesting();
        show(vc_);
        text_->setEditable(false);
        text_->textContainerInset = {0, 0, 0, 0};
        text_->setText("call 5551234567 or www.a.test");
        text_->dataDetectorTypes = DataDetector::PhoneNumber | DataDetector::Link;
        text_->setDelegate(delegate_);
        vc_->view()->addSubview(text_);
    }
    void TearDown() override {
        TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
        Application::resetForTesting();
    }
    // The window point over character `index` of the first line.
    Point overCharacter(size_t index) const {
        return text_->convertPointToView({5 + 10.0 * double(index) + 5, 10}, nullptr);
    }
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<TextView> text_ = std::make_shared<TextView>(Rect(0, 100, 320, 60));
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(TextViewDetectionTest, ATapOnAnItemAsksTheDelegateAndOpensItsUrl) {
    EXPECT_EQ(text_->characterIndexAtPoint({5 + 10 * 5 + 1, 5}), std::optional<size_t>(5));
    EXPECT_FALSE(text_->characterIndexAtPoint({5 + 10 * 40, 5}));  // past the line's end
    ASSERT_TRUE(driver_.tapAt(overCharacter(7)).ok());
    EXPECT_EQ(delegate_->asked, (std::vector<std::string>{"tel:5551234567"}));
    EXPECT_EQ(Application::shared().openedUrls(), (std::vector<std::string>{"tel:5551234567"}));

    ASSERT_TRUE(driver_.tapAt(overCharacter(22)).ok());
    EXPECT_EQ(Application::shared().openedUrls().back(), "http://www.a.test");

    // Refused by the delegate: asked, not opened.
    delegate_->answer = false;
    ASSERT_TRUE(driver_.tapAt(overCharacter(7)).ok());
    EXPECT_EQ(delegate_->asked.size(), 3u);
    EXPECT_EQ(Application::shared().openedUrls().size(), 2u);
}

TEST_F(TextViewDetectionTest, LongPressesTapsBesideAndEditableViewsOpenNothing) {
    // The long press lands on the view's centre: the number lies there.
    text_->setFrame(Rect(10, 100, 300, 20));
    text_->setText("          5551234567          ");
    struct Case {
        const char* what;
        std::function<Status(TextViewDetectionTest&)> act;
    };
    const Case cases[] = {
        {"a tap on plain text", [](TextViewDetectionTest& t) { return t.driver_.tapAt(t.overCharacter(2)); }},
        {"a long press", [](TextViewDetectionTest& t) { return t.driver_.longPress(*t.text_, 0.8); }},
        {"an editable view", [](TextViewDetectionTest& t) {
             t.text_->setEditable(true);
             return t.driver_.tapAt(t.overCharacter(12));
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.act(*this).ok()) << c.what;
        EXPECT_TRUE(Application::shared().openedUrls().empty()) << c.what;
        EXPECT_TRUE(delegate_->asked.empty()) << c.what;
        if (text_->isFirstResponder()) text_->resignFirstResponder();
        text_->setEditable(false);
    }
    // A tap on the same item does open it.
    ASSERT_TRUE(driver_.tapAt(overCharacter(12)).ok());
    EXPECT_EQ(Application::shared().openedUrls(), (std::vector<std::string>{"tel:5551234567"}));
    // What the view draws: the items in the link attributes, none while editable.
    text_->setText("5551234567 x");
    ASSERT_EQ(text_->displayedAttributedText().runs().size(), 2u);
    EXPECT_EQ(text_->displayedAttributedText().runs()[0].attributes.color, std::optional<Color>(Color::rgb255(0, 122, 255)));
    text_->setEditable(true);
    EXPECT_TRUE(text_->detectedData().empty());
}

}  // namespace
}  // namespace rh::test
