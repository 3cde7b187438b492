/*
 * Compares the system version with 8.0 and, below it, shows a localized alert before refusing.
 */
#include "common/RHCompatibleUtil.h"

#include "common/CommonSeams.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"

namespace rh {

bool RHCompatibleUtil::CompatibleWithiOS7Check() {
    // Version 8.0 itself passes without an alert, while 7.1 falls through to it. The alert appears
    // on each failing call, so callers need none of their own.
    if (Device::systemVersionNumber() >= 8.0) return true;
    const Bundle& bundle = Bundle::main();
    CommonSeams::showAlert(bundle.localizedString("Not Compatible"),
                           bundle.localizedString("Sorry, we have tried our best but this feature is not compatible "
                                                  "with iOS7 right now. Please consider upgrading to iOS8 or above."),
                           {bundle.localizedString("got it")});
    return false;
}

}  // namespace rh
