/*
 * Switches the main bundle and stores the choice in one step, which the launch step reuses with
 * the stored value.
 */
#include "content/ManualSelectLanguage.h"

#include "platform/base/Log.h"
#include "platform/base/Value.h"
#include "platform/foundation/Bundle.h"
#include "services/RHConfigurationUtil.h"

namespace rh {

void ManualSelectLanguage::setLanguage(const std::optional<std::string>& code) {
    Bundle& main = Bundle::main();
    main.setLanguage(code.value_or(""));
    if (code && !main.languageFolder())
        RH_LOG(Warning) << "no language folder for \"" << *code << "\": texts follow the system language";
    RHConfigurationUtil::sharedInstance().setPreferedLanguage(code ? Value(*code) : Value());
}

void ManualSelectLanguage::load() {
    Value stored = RHConfigurationUtil::sharedInstance().preferedLanguage();
    // A stored value that is not a string counts as no choice, and setLanguage then removes it as
    // well.
    setLanguage(stored.isString() ? std::optional<std::string>(stored.stringValue()) : std::nullopt);
}

}  // namespace rh
