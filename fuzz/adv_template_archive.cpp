// The advert template archive as it comes from the network: any bytes unpack as far as they go,
// and nothing is ever written outside the template folder (a sibling folder stays empty, and no
// link appears below the folder).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "content/ADTemplateZipHelper.h"

namespace {

const std::string& fuzzRoot() {
    static const std::string root = [] {
        char pattern[] = "/tmp/reelhop-fuzz-archive-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    const std::string& root = fuzzRoot();
    const std::string archive = root + "/templates.zip";
    const std::string folder = root + "/box/adv_templates";
    const std::string sibling = root + "/box/sibling";
    fs::remove_all(root + "/box");
    fs::create_directories(sibling);
    if (FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    (void)rh::ADTemplateZipHelper::extractZipIntoFolder(archive, folder);
    RH_FUZZ_CHECK(fs::is_empty(sibling), "a file was written beside the folder");
    for (const auto& entry : fs::directory_iterator(root + "/box"))
        RH_FUZZ_CHECK(entry.path() == folder || entry.path() == sibling, entry.path().string());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        RH_FUZZ_CHECK(!it->is_symlink(), it->path().string());
    return 0;
}
