// Web pages as they come from the network or a template: "<html>\n--script--\n<script>". The
// markup parses into a document whatever it holds, serialises, parses back, runs its own scripts and
// the script part within the run limits, takes a click on every element a script or the markup made,
// and lays out as views; the document never grows past its node limit and keeps html, head and body.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/base/Log.h"
#include "platform/web/Dom.h"
#include "platform/web/JSContext.h"
#include "platform/web/WebLayout.h"

namespace {

class QuietHost : public rh::ScriptHost {
public:
    void scriptRequestsNavigation(const std::string&) override {}
    void scriptActivatesElement(rh::DomNode&) override {}
    std::string scriptLocation() const override { return "about:blank"; }
    double scriptViewportWidth() const override { return 320; }
    double scriptViewportHeight() const override { return 480; }
    void scriptDidRun() override {}
};

void checkShape(const rh::DomDocument& document, std::string_view input) {
    RH_FUZZ_CHECK(document.documentElement() && document.documentElement()->tag() == "html", input);
    RH_FUZZ_CHECK(document.head() && document.body(), input);
    RH_FUZZ_CHECK(document.nodeCount() <= rh::kMaxDomNodes, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Script errors are the pages' business here; a console line per input would swamp the run.
    static const bool quiet = [] {
        rh::Log::setConsoleLevel(rh::LogLevel::Error);
        return true;
    }();
    (void)quiet;
    auto [html, script] = rh::fuzz::splitInput(data, size, "\n--script--\n");
    auto document = rh::DomDocument::parse(html);
    checkShape(*document, html);
    std::string written = document->documentElement()->outerHTML();
    auto again = rh::DomDocument::parse(written);
    checkShape(*again, written);

    QuietHost host;
    {
        rh::JSContext context(*document, host);
        std::vector<rh::DomNode*> scripts;
        document->node()->collectElements([](const rh::DomNode& n) { return n.tag() == "script"; }, scripts);
        for (rh::DomNode* s : scripts) context.evaluateScriptToString(s->textContent());
        if (!script.empty()) context.evaluateScriptToString(script);
        std::vector<rh::DomNode*> elements;
        document->node()->collectElements([](const rh::DomNode&) { return true; }, elements);
        if (elements.size() > 64) elements.resize(64);
        for (rh::DomNode* e : elements)
            if (e->document() == document.get()) context.dispatchClick(*e);
        checkShape(*document, html);
    }
    rh::WebLayoutInput input;
    input.width = 320;
    auto root = rh::layoutWebDocument(*document, input);
    RH_FUZZ_CHECK(root != nullptr, html);
    return 0;
}
