// KVUIConnectionUpdater: moves a database's main-thread connection to each new snapshot and tells
// the screens, under notification names of the owner's choice. On every database-modified
// notification of its database (main thread): post `willUpdateName` (object = the database), begin
// a new long-lived read transaction on the connection, post `didUpdateName` with
// {"notifications": Value::reference(shared_ptr<KVChangeList>)}. The key-value database managers
// (the data layer's and the messaging store's) each own one.
//
// May be created and destroyed on any thread (it stops observing when destroyed); its work runs on
// the thread the database posts on, the main thread.
#pragma once

#include <memory>
#include <string>

namespace rh {

class KVConnection;
class KVDatabase;

class KVUIConnectionUpdater {
public:
    KVUIConnectionUpdater(std::shared_ptr<KVDatabase> database, std::shared_ptr<KVConnection> uiConnection,
                          std::string willUpdateName, std::string didUpdateName);
    ~KVUIConnectionUpdater();
    KVUIConnectionUpdater(const KVUIConnectionUpdater&) = delete;
    KVUIConnectionUpdater& operator=(const KVUIConnectionUpdater&) = delete;

    // What the notification handler does; callable directly by an owner that must move at once.
    void update();

private:
    std::shared_ptr<KVDatabase> database_;
    std::shared_ptr<KVConnection> ui_;
    std::string will_;
    std::string did_;
};

}  // namespace rh
