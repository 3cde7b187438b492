// RHShellStores: the launch screen's store step, once per process: open the entity stores, send the
// pending read receipts and start flushing the upload queue (which needs the stores). The answers'
// "text/javascript" bodies are read as JSON by the HTTP layer already.
//
// Main thread.
#pragma once

namespace rh {

class RHShellStores {
public:
    // Runs the step the first time only; answers whether it ran now.
    static bool openOnce();
    static bool opened();
    static void resetForTesting();
};

}  // namespace rh
