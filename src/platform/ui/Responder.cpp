/*
 * Passes touches and motion along the responder chain and moves the keyboard focus between
 * responders. Focus is recorded twice, in the window's first responder and in the responder's own
 * focusWindow_, and a responder counts as focused only while the two agree. The default event
 * handlers hand the event to the next responder, so it climbs until an override keeps it or the
 * chain ends.
 */
#include "platform/ui/Responder.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/ui/Keyboard.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace rh {

// The touch holds its view weakly: nullptr once the view is gone, and the returned pointer keeps
// nothing alive.
View* Touch::view() const { return view_.lock().get(); }
Window* Touch::window() const { return static_cast<Window*>(window_.lock().get()); }

Point Touch::locationInView(const View* view) const {
    if (!view) return location_;
    return view->convertPointFromView(location_, nullptr);
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) return previous_;
    return view->convertPointFromView(previous_, nullptr);
}

std::vector<Touch*> Event::touchesForView(const View* view) const {
    std::vector<Touch*> out;
    for (Touch* t : touches)
        if (t->view() == view) out.push_back(t);
    return out;
}

bool Responder::isFirstResponder() const { return focusWindow_ && focusWindow_->firstResponder() == this; }

bool Responder::becomeFirstResponder() {
    Window* w = responderWindow();
    if (!w || !canBecomeFirstResponder()) return false;
    Responder* current = w->firstResponder();
    if (current == this) return true;
    Keyboard::FocusChange change;  // the keyboard follows the focus once, after the switch
    // The old responder may refuse; then the focus stays where it was. If it agrees, the window
    // has no first responder until the lines below set this one.
    if (current && !current->resignFirstResponder()) return false;
    focusWindow_ = w;
    w->setFirstResponderInternal(this);
    return true;
}

bool Responder::resignFirstResponder() {
    Window* w = focusWindow_;
    // The window has already moved on, so only the stale pointer needs clearing, and giving up a
    // focus not held counts as success.
    if (!w || w->firstResponder() != this) {
        focusWindow_ = nullptr;
        return true;
    }
    if (!forcingResign_ && !canResignFirstResponder()) return false;
    Keyboard::FocusChange change;
    focusWindow_ = nullptr;
    w->setFirstResponderInternal(nullptr);
    return true;
}

void Responder::forceResignFirstResponder() {
    // Makes resignFirstResponder skip the canResignFirstResponder question, for this one call
    // only.
    forcingResign_ = true;
    resignFirstResponder();
    forcingResign_ = false;
    // A subclass that refused anyway loses the focus here.
    if (focusWindow_) {
        Window* w = focusWindow_;
        focusWindow_ = nullptr;
        Keyboard::FocusChange change;
        // Checked again so that another responder's focus in that window isn't cleared.
        if (w->firstResponder() == this) w->setFirstResponderInternal(nullptr);
    }
}

void Responder::touchesBegan(const TouchSet& t, const Event& e) {
    if (auto* n = nextResponder()) n->touchesBegan(t, e);
}
void Responder::touchesMoved(const TouchSet& t, const Event& e) {
    if (auto* n = nextResponder()) n->touchesMoved(t, e);
}
void Responder::touchesEnded(const TouchSet& t, const Event& e) {
    if (auto* n = nextResponder()) n->touchesEnded(t, e);
}
void Responder::touchesCancelled(const TouchSet& t, const Event& e) {
    if (auto* n = nextResponder()) n->touchesCancelled(t, e);
}
void Responder::motionBegan(EventSubtype m, const Event& e) {
    if (auto* n = nextResponder()) n->motionBegan(m, e);
}
void Responder::motionEnded(EventSubtype m, const Event& e) {
    if (auto* n = nextResponder()) n->motionEnded(m, e);
}

bool Responder::canPerformAction(std::string_view, Responder*) const { return false; }

Responder* Responder::targetForAction(std::string_view action, Responder* sender) {
    // Starts with this responder itself, so the nearest one that accepts wins. The base class
    // refuses every action; only overrides can accept.
    for (Responder* r = this; r; r = r->nextResponder())
        if (r->canPerformAction(action, sender)) return r;
    return nullptr;
}

std::string Responder::className() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    // __cxa_demangle allocates its result with malloc, so it is freed here; on failure the pointer
    // is null and free does nothing.
    std::free(demangled);
    // Drop namespaces ("rh::", "rh::test::") and template arguments' noise.
    size_t angle = name.find('<');
    // Searching back from the '<' ignores any "::" inside template arguments: "rh::List<rh::Item>"
    // gives "List<rh::Item>", where a search from the end would leave "Item>".
    size_t cut = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    if (cut != std::string::npos) name = name.substr(cut + 2);
    return name;
}

}  // namespace rh
