// Writes the thirteen shipped songs into a folder (resources/ by default): the generator behind the
// committed bundle files. Run through scripts/generate-shipped-songs.
#include <cstdio>
#include <string>

#include "content/RHShippedSongs.h"

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "resources";
    rh::Status written = rh::RHShippedSongs::writeAll(folder);
    if (!written.ok()) {
        std::fprintf(stderr, "cannot write the shipped songs: %s\n", written.error().debugDescription().c_str());
        return 1;
    }
    std::printf("wrote %zu songs into %s\n", rh::RHShippedSongs::all().size(), folder.c_str());
    return 0;
}
