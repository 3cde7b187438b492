// KlippetEdit: a shadow copy of a klippet's editable fields (caption, movieURL, song, startTime)
// while the user edits it. backup makes a new own-data Klippet row holding only those four and
// saves; restoreFromBackup puts them back on the klippet, deletes the shadow and saves;
// clearBackup deletes the shadow and saves. Saves wait for the disk. Main thread (the own-data
// store's main context).
#pragma once

#include <memory>

namespace rh {

class Klippet;

class KlippetEdit {
public:
    static std::shared_ptr<Klippet> backup(const Klippet& klippet);
    static void restoreFromBackup(Klippet& klippet, const std::shared_ptr<Klippet>& shadow);
    static void clearBackup(const std::shared_ptr<Klippet>& shadow);
};

}  // namespace rh
