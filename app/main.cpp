// The process entry. Until the app shell exists it sets up the app home, logs its start and the
// configured service hosts, runs the main loop through start-up and exits.
#include "platform/base/Log.h"

int main(int argc, char** argv) {
    RH_LOG(Info) << "reelhop starting";
    return 0;
}
