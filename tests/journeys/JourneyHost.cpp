// reelhop_journey_host: the app as the program launches it (the same command line, configuration,
// launch steps and wiring, headless on the real clock), with a finger and eyes for the journey
// tests: it reads one command a line on standard input and answers each with one line on standard
// output, "@@ ok <text>" or "@@ err <text>" (backslash and newline escaped as \\ and \n). Between
// commands the main loop keeps turning, so the app lives on as it would in a person's hands. The
// log goes to standard error.
//
// Commands (fields separated by a tab):
//   texts                        the texts of the shown views inside the window, one a line
//   views | controllers | dialogs  the kit's dumps of the window
//   wait-text TEXT SECONDS [contains]     until a shown view inside the window has that text
//   wait-gone TEXT SECONDS        until none has
//   wait-id ID SECONDS            until a shown view has that accessibility identifier
//   wait-tag TAG SECONDS          until the view with that tag shows whole
//   tap-text TEXT SECONDS [contains]      waits for a view with that text that a tap reaches, taps it
//   tap-id ID SECONDS             the same by accessibility identifier
//   tap-class CLASS SECONDS [INDEX]       the INDEXth view of the class a tap reaches (0 first)
//   count-class CLASS SECONDS [MIN]       how many views of the class a tap reaches, once MIN do
//   text-of ID SECONDS            the text of the label, button or text field
//   wait-filled ID SECONDS        until that label, button or text field shows a text (its data has
//                                 come); answers the text
//   klippet-of-class CLASS SECONDS [INDEX]  the public id of the klippet that grid cell shows
//   back SECONDS                  the back control of the screen on top (a chart's header button too)
//   tap-link ID TEXT SECONDS      a tap on that part of the label's text (ASCII texts)
//   press-id ID SECONDS           a tap at the centre of the view, whatever the touch then reaches
//                                 (once no screen slides)
//   tap-at X Y                    a tap at a point of the window (once no screen slides)
//   long-press-id ID SECONDS HOLD holds a finger on the view for HOLD seconds
//   swipe up|down|left|right      a flick across the middle of the window
//   type TEXT | clear | return | shake   typing into the focused field (clear: all of it)
//   switch-of ID SECONDS          "on" or "off"
//   alert-button TITLE SECONDS    the button of the newest alert or sheet
//   playing SECONDS               until a klippet of the shared players plays
//   playing-shown SECONDS [NOT_ID]  until one plays in a player drawn inside the window, no screen
//                                 on its way in or out (the screen on top plays, not the one left);
//                                 answers the public id of the klippet that plays
//   banner-playing SECONDS        until a banner's own player plays its video, drawn inside the
//                                 window (no screen on its way in or out); answers its place
//   players                       the two shared players' state (klippet, started, rate, place)
//   frame                         the time of the video frame on screen ("none" when none)
//   wait-frame-change SECONDS     until the video frame on screen is another than now
//   screenshot PATH               a PNG of the window as the renderer draws it
//   layout SECONDS [bars=A|B] [cut=A|B] [covered=A|B]
//                                 once the views have stopped moving, what the layout check finds
//                                 wrong on screen (tests/support/LayoutCheck.h, the status bar's
//                                 contrast included), one a line; the fields name the views the
//                                 screen means to put under a bar, to cut or to cover
//   idle SECONDS                  lets the app run that long
//   decode-threads                how many of the players' decode threads run now
//   quit                          the app's end (resign active, background, terminate), exit 0
//   end                           the same, answered once the app's end has returned: how many of
//                                 the players' decode threads still run then
// Every tap waits until no screen is on its way in or out, and comes half a second or more after the
// one before (two taps, never one double tap). Standard input's end is taken as quit.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppShellWiring.h"
#include "AppWindowMode.h"
#include "accounts/RHUserKlippetCollectionCell.h"
#include "discover/RHPageGridCells.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/PlayerItem.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "store/Klippet.h"
#include "support/LayoutCheck.h"

namespace rh {
namespace {

std::string escapeAnswer(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

void answer(bool ok, const std::string& text) {
    const std::string line = std::string("@@ ") + (ok ? "ok " : "err ") + escapeAnswer(text) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

double secondsField(const std::vector<std::string>& f, size_t i, double fallback) {
    if (i >= f.size() || f[i].empty()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(f[i].c_str(), &end);
    return end && *end == '\0' && v >= 0 ? v : fallback;
}

bool inputReady() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

class JourneyHost {
public:
    // Whether the command that ended the run wants its answer after the app's end ("end").
    bool answersAfterEnd() const { return answerAfterEnd_; }

    // Runs until quit or the end of standard input.
    void run() {
        std::string pending;
        for (;;) {
            RunLoop::main().runUntil(inputReady, 0.05);
            if (!inputReady()) continue;
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return;
            pending.append(buffer, size_t(n));
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && !handle(line)) return;
            }
        }
    }

private:
    // Turns the loop until `done` or the time is over.
    static bool waitFor(const std::function<bool()>& done, double seconds) {
        return RunLoop::main().runUntil(done, seconds);
    }

    // The views of a class ("Name*": every class whose name starts so) that a tap reaches.
    std::vector<std::shared_ptr<View>> tappableOfClass(const std::string& name) const {
        std::vector<std::shared_ptr<View>> out;
        Window* w = driver_.window();
        if (!w) return out;
        const bool prefix = !name.empty() && name.back() == '*';
        const std::string stem = prefix ? name.substr(0, name.size() - 1) : name;
        std::function<void(View&)> walk = [&](View& v) {
            if (v.isHidden()) return;
            const std::string cls = v.className();
            if ((prefix ? cls.rfind(stem, 0) == 0 : cls == stem) && driver_.checkTappable(v).ok()) out.push_back(v.shared());
            for (auto& sub : v.subviews()) walk(*sub);
        };
        walk(*w);
        return out;
    }

    // The front-most view with the identifier that lies inside the window (a list's other rows,
    // scrolled away, carry the same identifiers).
    std::shared_ptr<View> shownById(const std::string& id) const {
        Window* w = driver_.window();
        if (!w) return nullptr;
        std::shared_ptr<View> found;
        std::function<void(View&)> walk = [&](View& v) {
            if (v.isHidden()) return;
            if (v.accessibilityIdentifier() == id && v.convertRectToView(v.bounds(), w).intersects(w->bounds()))
                found = v.shared();
            for (auto& sub : v.subviews()) walk(*sub);
        };
        walk(*w);
        return found;
    }

    // The text a label, button or text field shows (nothing for other views).
    static std::optional<std::string> textOf(View& v) {
        if (auto* label = dynamic_cast<Label*>(&v)) return label->text();
        if (auto* button = dynamic_cast<Button*>(&v)) return button->currentTitle().value_or("");
        if (auto* input = dynamic_cast<TextInputBase*>(&v)) return input->text();
        return std::nullopt;
    }

    bool textShown(const std::string& text, bool contains) const {
        for (const auto& t : driver_.visibleTexts())
            if (contains ? t.find(text) != std::string::npos : t == text) return true;
        return false;
    }

    std::string joinedTexts() const {
        std::string out;
        for (const auto& t : driver_.visibleTexts()) out += t + "\n";
        return out;
    }

    // The public id of the klippet that one of the shared players plays inside a view drawn in the
    // window, if one does; of two, the one that shows the more of its picture (the one a list
    // scrolled away from may play on while the list settles).
    std::optional<std::string> shownPlayerPlays() const {
        Window* w = driver_.window();
        if (!w) return std::nullopt;
        std::optional<std::string> best;
        double bestArea = 0;
        for (const auto& player : {RHKlippetPlayerManager::playerA(), RHKlippetPlayerManager::playerB()}) {
            if (!player || !player->klippet() || !player->started() || !player->isViewLoaded()) continue;
            const auto& view = player->view();
            if (!view || view->window() != w || !drawnWhole(*view)) continue;
            const Rect place = view->convertRectToView(view->bounds(), w);
            const Rect inside = w->bounds();
            const double area = std::max(0.0, std::min(place.maxX(), inside.maxX()) - std::max(place.x(), inside.x())) *
                                std::max(0.0, std::min(place.maxY(), inside.maxY()) - std::max(place.y(), inside.y()));
            if (area <= bestArea) continue;
            auto object = player->currentObject();
            if (object && object->player && object->player->rate() > 0 && object->player->currentTime().seconds() > 0.1) {
                best = player->klippet()->bid();
                bestArea = area;
            }
        }
        return best;
    }

    // A banner's own player (not one of the shared two) whose video plays in the window, shown and
    // at least half inside it (a banner paged away plays nothing a person sees): its place.
    std::optional<Rect> shownBannerPlays() const {
        Window* w = driver_.window();
        if (!w) return std::nullopt;
        std::optional<Rect> found;
        std::function<void(const View&)> walk = [&](const View& v) {
            if (found || v.isHidden()) return;
            auto* banner = dynamic_cast<RHVideoSimplePlayViewController*>(v.viewController());
            if (banner && banner->isViewLoaded() && banner->view().get() == &v) {
                const auto& player = banner->avPlayer();
                const auto& video = banner->videoView();
                if (player && video && video->window() == w && drawnWhole(*video) && player->rate() > 0 &&
                    player->currentTime().seconds() > 0.1) {
                    const Rect place = video->convertRectToView(video->bounds(), w);
                    const Rect inside = w->bounds();
                    const double shown =
                        std::max(0.0, std::min(place.maxX(), inside.maxX()) - std::max(place.x(), inside.x())) *
                        std::max(0.0, std::min(place.maxY(), inside.maxY()) - std::max(place.y(), inside.y()));
                    if (shown > 0 && shown * 2 >= place.width() * place.height()) found = place;
                }
                return;
            }
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(*w);
        return found;
    }

    // Whether the view and every view above it are shown and opaque enough to see.
    static bool drawnWhole(const View& v) {
        for (const View* at = &v; at; at = at->superview())
            if (at->isHidden() || at->alpha() < 0.5) return false;
        return true;
    }

    // Whether a screen is on its way in or out (pushed, popped, presented or dismissed) anywhere
    // in the window: its views stand still meanwhile, but what they answer is not yet the new
    // screen's (a back tapped then is ignored).
    bool screenInTransition() const {
        Window* w = driver_.window();
        if (!w || !w->rootViewController()) return false;
        std::set<const ViewController*> seen;
        std::function<bool(const ViewController&)> busy = [&](const ViewController& c) {
            if (!seen.insert(&c).second) return false;
            if (c.isBeingPresented() || c.isBeingDismissed() || c.isMovingToParentViewController() ||
                c.isMovingFromParentViewController())
                return true;
            for (const auto& child : c.childViewControllers())
                if (child && busy(*child)) return true;
            const ViewController* presented = c.presentedViewController();
            return presented && busy(*presented);
        };
        return busy(*w->rootViewController());
    }

    // Two taps of a person's are two taps: the next one waits until the window could no longer
    // take it for the second half of a double tap (0.35 s apart at most), with a margin.
    void paceTap() {
        constexpr auto kApart = std::chrono::milliseconds(500);
        if (lastTap_) {
            const auto due = *lastTap_ + kApart;
            waitFor([&] { return std::chrono::steady_clock::now() >= due; }, 1);
        }
        lastTap_ = std::chrono::steady_clock::now();
    }

    // Waits for a view that a tap reaches and that has stopped moving (a person taps once the
    // screen has finished sliding in), then taps it.
    void tapWhenReady(const std::function<std::shared_ptr<View>()>& find, const std::string& what, double seconds) {
        std::shared_ptr<View> target;
        Status reason = okStatus();
        std::optional<Rect> lastPlace;
        auto lastSeen = std::chrono::steady_clock::now();
        waitFor([&] {
            if (screenInTransition()) return false;
            target = find();
            if (!target) return false;
            reason = driver_.checkTappable(*target);
            if (!reason.ok() || !target->window()) return false;
            // (A control holding off touches for a moment after a tap, as the like button does,
            // is not tappable to the driver: the finger waits for it.)
            const Rect place = target->convertRectToView(target->bounds(), target->window());
            const auto now = std::chrono::steady_clock::now();
            if (!lastPlace || !(*lastPlace == place)) {
                lastPlace = place;
                lastSeen = now;
                return false;
            }
            return now - lastSeen >= std::chrono::milliseconds(250);
        }, seconds);
        if (!target) return answer(false, "no " + what + " within " + std::to_string(seconds) + " s; shown:\n" + joinedTexts());
        if (!reason.ok()) return answer(false, what + ": " + reason.error().localizedDescription());
        paceTap();
        Status tapped = driver_.tap(*target);
        answer(tapped.ok(), tapped.ok() ? target->className() : tapped.error().localizedDescription());
    }

    void swipe(const std::string& direction) {
        Window* w = driver_.window();
        if (!w) return answer(false, "no window");
        const Rect b = w->bounds();
        const Point from{b.midX(), b.midY()};
        Point to = from;
        if (direction == "up") to.y -= b.height() * 0.4;
        else if (direction == "down") to.y += b.height() * 0.4;
        else if (direction == "left") to.x -= b.width() * 0.4;
        else if (direction == "right") to.x += b.width() * 0.4;
        else return answer(false, "swipe up, down, left or right, not " + direction);
        // A person's flick: a few moves within a tenth of a second, lifted while moving. Each touch
        // carries the finger's own time: a main thread busy for longer than the flick takes the
        // touches late, as a phone's would, but the flick stays a flick.
        constexpr int kSteps = 6;
        constexpr double kFlick = 0.1;
        const double began = RunLoop::main().now();
        w->injectTouchesBegan({from}, began);
        for (int i = 1; i <= kSteps; ++i) {
            RunLoop::main().runUntil([] { return false; }, kFlick / kSteps);
            w->injectTouchesMoved({Point{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps}},
                                  began + kFlick * i / kSteps);
        }
        w->injectTouchesEnded(began + kFlick);
        driver_.settle();
        answer(true, direction);
    }

    // Answers one command; false ends the run.
    bool handle(const std::string& line) {
        const auto f = splitFields(line);
        const std::string& c = f[0];
        auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (c == "quit") {
            answer(true, "bye");
            return false;
        }
        if (c == "end") {
            answerAfterEnd_ = true;
            return false;
        }
        if (c == "decode-threads") {
            answer(true, std::to_string(PlayerItem::decodeThreadsRunning()));
            return true;
        }
        if (c == "texts") {
            answer(true, joinedTexts());
        } else if (c == "views") {
            answer(true, driver_.dumpViews());
        } else if (c == "controllers") {
            answer(true, driver_.dumpControllers());
        } else if (c == "dialogs") {
            answer(true, driver_.dumpDialogs());
        } else if (c == "wait-text" || c == "wait-gone") {
            const bool contains = arg(3) == "contains";
            const bool gone = c == "wait-gone";
            const bool ok = waitFor([&] { return textShown(arg(1), contains) != gone; }, secondsField(f, 2, 10));
            answer(ok, ok ? arg(1) : "\"" + arg(1) + "\" still " + (gone ? "shown" : "not shown") + "; shown:\n" + joinedTexts());
        } else if (c == "wait-id") {
            std::shared_ptr<View> target;
            const bool ok = waitFor([&] {
                target = shownById(arg(1));
                return target && target->window() && target->alpha() >= 0.01;
            }, secondsField(f, 2, 10));
            answer(ok, ok ? target->className() : "no #" + arg(1) + " shown; shown:\n" + joinedTexts());
        } else if (c == "wait-tag") {
            // A view by its tag, shown whole (not on its way in or out).
            const int tag = int(secondsField(f, 1, 0));
            const bool ok = waitFor([&] {
                Window* w = driver_.window();
                auto v = w ? w->viewWithTag(tag) : nullptr;
                return v && !v->isHidden() && v->alpha() >= 1;
            }, secondsField(f, 2, 10));
            answer(ok, ok ? "shown" : "no view tagged " + arg(1) + " shown");
        } else if (c == "tap-text") {
            const bool contains = arg(3) == "contains";
            tapWhenReady([&] { return driver_.findTappableByText(arg(1), contains); }, "\"" + arg(1) + "\"",
                         secondsField(f, 2, 10));
        } else if (c == "tap-id") {
            tapWhenReady([&] { return shownById(arg(1)); }, "#" + arg(1), secondsField(f, 2, 10));
        } else if (c == "tap-class") {
            const size_t index = size_t(secondsField(f, 3, 0));
            tapWhenReady([&]() -> std::shared_ptr<View> {
                auto found = tappableOfClass(arg(1));
                return index < found.size() ? found[index] : nullptr;
            }, arg(1) + " " + std::to_string(index), secondsField(f, 2, 10));
        } else if (c == "count-class") {
            // How many views of the class a tap could reach, once at least MIN do (or the time is over).
            const size_t least = size_t(secondsField(f, 3, 1));
            size_t n = 0;
            waitFor([&] { return (n = tappableOfClass(arg(1)).size()) >= least; }, secondsField(f, 2, 10));
            answer(n >= least, std::to_string(n));
        } else if (c == "text-of") {
            std::shared_ptr<View> target;
            waitFor([&] { return (target = shownById(arg(1))) != nullptr; }, secondsField(f, 2, 10));
            const std::optional<std::string> text = target ? textOf(*target) : std::nullopt;
            if (text) answer(true, *text);
            else answer(false, target ? "#" + arg(1) + " has no text" : "no #" + arg(1));
        } else if (c == "wait-filled") {
            // A view that stands before its data comes (a banner's title) is filled once it has.
            std::optional<std::string> text;
            const bool ok = waitFor([&] {
                auto target = shownById(arg(1));
                text = target ? textOf(*target) : std::nullopt;
                return text && !text->empty();
            }, secondsField(f, 2, 10));
            answer(ok, ok ? *text : "#" + arg(1) + " shows no text; shown:\n" + joinedTexts());
        } else if (c == "klippet-of-class") {
            // The klippet behind a grid's cell (a profile's, a song's or a hashtag's), to match
            // against the one that plays once the cell is tapped.
            const size_t index = size_t(secondsField(f, 3, 0));
            std::shared_ptr<Klippet> klippet;
            waitFor([&] {
                auto found = tappableOfClass(arg(1));
                if (index >= found.size()) return false;
                if (auto* user = dynamic_cast<RHUserKlippetCollectionCell*>(found[index].get())) klippet = user->object();
                else if (auto* page = dynamic_cast<RHPageKlippetCell*>(found[index].get())) klippet = page->object();
                return klippet != nullptr;
            }, secondsField(f, 2, 10));
            if (klippet) answer(true, klippet->bid());
            else answer(false, "no klippet in " + arg(1) + " " + std::to_string(index));
        } else if (c == "back") {
            // The back control of the screen on top: the viewers' arrow, the bar's back item, or a
            // button that says so.
            // Not while a screen slides in or out: the leaving one's arrow would take the tap.
            if (Window* w = driver_.window()) waitUntilStill(*w, 10);
            tapWhenReady([&]() -> std::shared_ptr<View> {
                for (const char* id : {"navbar_back", "nav.back", "topEventClose"})
                    if (auto v = shownById(id); v && driver_.checkTappable(*v).ok()) return v;
                return driver_.findTappableByText("Back");
            }, "back control", secondsField(f, 1, 10));
        } else if (c == "tap-link") {
            // A finger on a word of a label's text (a #tag or an @handle of a caption).
            std::shared_ptr<View> target;
            waitFor([&] { return !screenInTransition() && (target = shownById(arg(1))) != nullptr; },
                    secondsField(f, 3, 10));
            auto* label = dynamic_cast<Label*>(target.get());
            const size_t at = label ? label->text().find(arg(2)) : std::string::npos;
            std::optional<Rect> glyph;
            if (at != std::string::npos) {
                // The middle of the word that starts there ("#" alone: the first tag).
                size_t end = label->text().find(' ', at);
                if (end == std::string::npos) end = label->text().size();
                glyph = label->rectForCharacterAtIndex(at + (end - at) / 2);
            }
            if (!glyph || !target->window()) {
                answer(false, "no \"" + arg(2) + "\" in #" + arg(1));
            } else {
                paceTap();
                Status s = driver_.tapAt(target->convertRectToView(*glyph, target->window()).center());
                answer(s.ok(), s.ok() ? "tapped" : s.error().localizedDescription());
            }
        } else if (c == "press-id") {
            // A finger at the view's centre, whatever view the touch then reaches (a tab's button
            // under its tile, say). A view drawn faded out (the feed's tab bar while a klippet
            // plays) is first brought back by a touch at its place, as a person would.
            std::shared_ptr<View> target;
            waitFor([&] { return !screenInTransition() && (target = shownById(arg(1))) != nullptr && target->window(); },
                    secondsField(f, 2, 10));
            if (!target || !target->window()) {
                answer(false, "no #" + arg(1) + " in the window");
            } else {
                const Point centre = target->convertRectToView(target->bounds(), target->window()).center();
                Status s = okStatus();
                if (!drawnWhole(*target)) {
                    paceTap();
                    s = driver_.tapAt(centre);
                    waitFor([&] { return drawnWhole(*target); }, 3);
                }
                if (s.ok()) {
                    paceTap();
                    s = driver_.tapAt(centre);
                }
                answer(s.ok(), s.ok() ? "pressed" : s.error().localizedDescription());
            }
        } else if (c == "tap-at") {
            // Once the screens have stopped sliding, as a finger would.
            waitFor([&] { return !screenInTransition(); }, 10);
            paceTap();
            Status s = driver_.tapAt(Point{secondsField(f, 1, 0), secondsField(f, 2, 0)});
            answer(s.ok(), s.ok() ? "tapped" : s.error().localizedDescription());
        } else if (c == "long-press-id") {
            std::shared_ptr<View> target;
            waitFor([&] { return !screenInTransition() && (target = shownById(arg(1))) != nullptr; },
                    secondsField(f, 2, 10));
            if (!target) {
                answer(false, "no #" + arg(1));
            } else {
                Status s = driver_.longPress(*target, secondsField(f, 3, 0.6));
                answer(s.ok(), s.ok() ? "held" : s.error().localizedDescription());
            }
        } else if (c == "swipe") {
            swipe(arg(1));
        } else if (c == "type") {
            Status s = driver_.type(arg(1));
            answer(s.ok(), s.ok() ? "typed" : s.error().localizedDescription());
        } else if (c == "clear") {
            // Deletes what the focused field holds, as a held backspace would.
            Status s = driver_.deleteBackward(400);
            answer(s.ok(), s.ok() ? "cleared" : s.error().localizedDescription());
        } else if (c == "switch-of") {
            std::shared_ptr<View> target;
            waitFor([&] { return (target = shownById(arg(1))) != nullptr; }, secondsField(f, 2, 10));
            auto* control = dynamic_cast<Switch*>(target.get());
            if (control) answer(true, control->isOn() ? "on" : "off");
            else answer(false, "no switch #" + arg(1));
        } else if (c == "return") {
            Status s = driver_.pressReturn();
            answer(s.ok(), s.ok() ? "returned" : s.error().localizedDescription());
        } else if (c == "shake") {
            driver_.shake();
            answer(true, "shaken");
        } else if (c == "alert-button") {
            Status s = Error::invalidArgument("no dialog");
            waitFor([&] { return (s = driver_.pressAlertButton(arg(1))).ok() || (s = driver_.pressSheetButton(arg(1))).ok(); },
                    secondsField(f, 2, 10));
            answer(s.ok(), s.ok() ? "pressed" : s.error().localizedDescription() + "\n" + driver_.dumpDialogs());
        } else if (c == "playing") {
            const bool ok = waitFor([] { return AppShellWiring::klippetPlaying(); }, secondsField(f, 1, 10));
            answer(ok, ok ? "playing" : "no klippet plays");
        } else if (c == "banner-playing") {
            std::optional<Rect> place;
            const bool ok = waitFor([&] { return !screenInTransition() && (place = shownBannerPlays()).has_value(); },
                                    secondsField(f, 1, 10));
            answer(ok, ok ? "playing at " + std::to_string(place->x()) + "," + std::to_string(place->y()) + " " +
                                std::to_string(place->width()) + "x" + std::to_string(place->height())
                          : "no banner plays on the screen shown");
        } else if (c == "players") {
            // The two shared players as they stand: klippet, started, rate, time, place in the window.
            std::string out;
            Window* w = driver_.window();
            for (const auto& player : {RHKlippetPlayerManager::playerA(), RHKlippetPlayerManager::playerB()}) {
                if (!player) {
                    out += "none\n";
                    continue;
                }
                out += player->klippet() ? player->klippet()->bid() : std::string("-");
                out += player->started() ? " started" : " stopped";
                if (auto object = player->isViewLoaded() ? player->currentObject() : nullptr; object && object->player)
                    out += " rate " + std::to_string(object->player->rate()) + " at " +
                           std::to_string(object->player->currentTime().seconds());
                if (player->isViewLoaded() && w && player->view()->window() == w) {
                    const Rect place = player->view()->convertRectToView(player->view()->bounds(), w);
                    out += " y " + std::to_string(place.y()) + (drawnWhole(*player->view()) ? " drawn" : " faded");
                }
                out += "\n";
            }
            answer(true, out);
        } else if (c == "playing-shown") {
            // With NOT_ID: until another klippet than that one plays.
            std::optional<std::string> playing;
            waitFor([&] {
                if (screenInTransition()) return false;
                playing = shownPlayerPlays();
                return playing && (f.size() < 3 || *playing != f[2]);
            }, secondsField(f, 1, 10));
            if (playing && f.size() >= 3 && *playing == f[2]) playing.reset();
            answer(playing.has_value(), playing ? *playing : "no klippet plays on the screen shown");
        } else if (c == "frame") {
            (void)driver_.screenshot();
            auto t = AppShellWiring::shownVideoFrameTime();
            answer(true, t ? std::to_string(*t) : "none");
        } else if (c == "wait-frame-change") {
            // The player's layer takes a new frame when the screen is drawn: drawn here as a
            // display would, a few times a second.
            (void)driver_.screenshot();
            const auto before = AppShellWiring::shownVideoFrameTime();
            auto lastDrawn = std::chrono::steady_clock::now();
            const bool ok = waitFor([&] {
                if (std::chrono::steady_clock::now() - lastDrawn > std::chrono::milliseconds(200)) {
                    (void)driver_.screenshot();
                    lastDrawn = std::chrono::steady_clock::now();
                }
                auto now = AppShellWiring::shownVideoFrameTime();
                return now && now != before;
            }, secondsField(f, 1, 10));
            answer(ok, ok ? "changed" : "the video frame did not change");
        } else if (c == "screenshot") {
            ImagePtr shown = driver_.screenshot();
            Status s = shown ? Screenshot::writePNG(*shown, arg(1)) : Status(Error::invalidArgument("no picture"));
            answer(s.ok(), s.ok() ? arg(1) : s.error().localizedDescription());
        } else if (c == "layout") {
            layout(f);
        } else if (c == "idle") {
            waitFor([] { return false; }, secondsField(f, 1, 1));
            answer(true, "idle");
        } else {
            answer(false, "unknown command " + c);
        }
        return true;
    }

    // A digest of where every shown view of the window is and how opaque.
    static std::string placesOf(const View& root) {
        std::ostringstream out;
        std::function<void(const View&)> walk = [&](const View& v) {
            if (v.isHidden()) return;
            const Rect r = v.convertRectToView(v.bounds(), nullptr);
            out << r.x() << ',' << r.y() << ',' << r.width() << ',' << r.height() << ',' << v.alpha() << ';';
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(root);
        return out.str();
    }

    // Whether a screen of the window is still drawn on its way in or out (its frame is already where
    // it ends).
    static bool screenSliding(const Window& w) {
        for (const auto& screen : w.subviews())
            if (screen->layer().hasAnimations()) return true;
        return false;
    }

    // Until nothing has moved for a moment (a screen sliding in, a list filling), at most `seconds`.
    void waitUntilStill(const Window& w, double seconds) {
        std::string last = placesOf(w);
        auto lastChange = std::chrono::steady_clock::now();
        waitFor([&] {
            const std::string now = placesOf(w);
            const auto at = std::chrono::steady_clock::now();
            if (now != last || screenInTransition() || screenSliding(w)) {
                last = now;
                lastChange = at;
                return false;
            }
            return at - lastChange >= std::chrono::milliseconds(400);
        }, seconds);
    }

    // The layout check once nothing has moved for a moment.
    void layout(const std::vector<std::string>& f) {
        Window* w = driver_.window();
        if (!w) return answer(false, "no window");
        waitUntilStill(*w, secondsField(f, 1, 10));
        test::LayoutAllowances allow;
        for (size_t i = 2; i < f.size(); ++i) {
            const size_t eq = f[i].find('=');
            if (eq == std::string::npos) return answer(false, "allowances are bars=, cut= or covered=, not " + f[i]);
            const std::string kind = f[i].substr(0, eq);
            std::vector<std::string>* into = kind == "bars" ? &allow.underBars
                                             : kind == "cut" ? &allow.cut
                                             : kind == "covered" ? &allow.covered
                                                                 : nullptr;
            if (!into) return answer(false, "allowances are bars=, cut= or covered=, not " + kind);
            std::string names = f[i].substr(eq + 1);
            for (size_t start = 0;;) {
                const size_t bar = names.find('|', start);
                into->push_back(names.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
        }
        auto problems = test::layoutProblems(*w, allow);
        // The status bar against the screen's own pixels behind it.
        if (ImagePtr behind = Screenshot::view(*w))
            for (auto& p : test::statusBarProblems(*w, *behind)) problems.push_back(std::move(p));
        std::string text;
        for (const auto& p : problems) text += (text.empty() ? "" : "\n") + p;
        answer(problems.empty(), problems.empty() ? "laid out" : text);
    }

    UITestDriver driver_;
    std::optional<std::chrono::steady_clock::time_point> lastTap_;
    bool answerAfterEnd_ = false;
};

}  // namespace
}  // namespace rh

int main(int argc, char** argv) {
    using namespace rh;
    const AppCommandLine command = parseAppCommandLine(argc - 1, argv + 1);
    for (const auto& e : command.errors) std::fprintf(stderr, "reelhop_journey_host: %s\n", e.c_str());
    if (!command.errors.empty()) return 2;
    launchAppProcess(command);
    answer(true, "launched");
    JourneyHost host;
    host.run();
    endAppProcess(true);
    if (host.answersAfterEnd()) answer(true, std::to_string(PlayerItem::decodeThreadsRunning()));
    return 0;
}
