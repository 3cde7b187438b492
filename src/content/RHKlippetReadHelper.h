// RHKlippetReadHelper: play counts of the service's klippets. Every completed loop adds one to the
// klippet's KlippetLoop row of the server-data store (one row per bid); the counts go to the
// service in one request ("rest/v2/klippets/loop", {"<bid>": "<count as text>", ...}) when the app
// shell asks: on the launch screen's first load and on entering the background. The player keeps
// klippets made on the device out.
//
// A failed send keeps every count for the next one. A successful send removes only what it sent:
// views recorded while the request was under way stay for the next send. Rows without a bid are
// deleted and never sent; a bid held by two rows is sent with the first row's count.
//
// Main thread: both operations use the server-data store's main-queue context; the request's
// answer arrives on the main thread.
#pragma once

#include <memory>

namespace rh {

class Klippet;

class RHKlippetReadHelper {
public:
    // Adds one view to the klippet's count and saves the server-data store; nothing for nullptr or
    // a klippet without a bid.
    static void readKlippet(const std::shared_ptr<Klippet>& klippet);
    // Sends every stored count (nothing is sent when none is stored).
    static void sendKlippetReadData();
};

}  // namespace rh
