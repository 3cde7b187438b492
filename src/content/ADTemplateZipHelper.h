// ADTemplateZipHelper: the feed adverts' page templates. The app fetches one archive from its web
// site ("<web site>/adv-template/templates.zip", HTTPS only) through the download manager into the
// temporary folder, checking the server's "Last-Modified" so an unchanged archive is not fetched
// again, and unpacks it into the template folder ("adv_templates" in the private data folder) on
// every successful completion. An advert's cell then loads its template from that folder when the
// archive held it, else from the network.
//
// Unpacking treats the archive as outside input: entries whose names are absolute or hold a ".."
// component are refused (logged), link entries are refused, no folder on the way may be a link,
// and a file reaches its name only once its CRC and size check out: over an earlier file it is
// written beside it and renamed; a new one is written in place (created exclusively) and removed
// again when damaged. So a corrupt or short entry leaves the earlier file, or none. An entry that
// cannot be written is skipped; a damaged archive unpacks as far as it goes. Files are added or
// overwritten, never removed.
//
// Main thread: downloadTemplate and the download's callbacks (and so the unpacking); the other
// operations may run on any thread.
#pragma once

#include <string>

#include "platform/net/HttpMessage.h"

namespace rh {

// What one unpacking did (for logs, tests and benchmarks).
struct ADTemplateUnzipSummary {
    bool opened = false;  // the file was a readable archive
    int written = 0;      // files written or overwritten
    int refused = 0;      // unsafe names and links
    int failed = 0;       // entries that could not be read, checked or written
};

class ADTemplateZipHelper {
public:
    // The archive's address, or "" (logged) when the web site's setting is not an https address.
    static std::string templateArchiveURL();
    // Fetches the archive when it changed on the server (else keeps the copy in the temporary
    // folder) and unpacks it after every successful completion; errors are logged only.
    static void downloadTemplate();
    // Unpacks the archive into the template folder (made when missing).
    static ADTemplateUnzipSummary extractAdvTemplateZip(const std::string& zipPath);
    // The same into any folder (the benchmark and tests).
    static ADTemplateUnzipSummary extractZipIntoFolder(const std::string& zipPath, const std::string& folder);
    static std::string advTemplatesFolder();
    // The local template file when the address's last path component names a regular file of the
    // template folder; otherwise the address itself, from cached data when there is any, 30 s.
    static HttpRequest advItemRequest(const std::string& templateUri);
};

}  // namespace rh
