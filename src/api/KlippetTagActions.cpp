/*
 * Looks up a hashtag on the service and sends follow and unfollow requests for it. Only the lookup
 * gives its caller an outcome; the other two pass empty blocks.
 */
#include "api/KlippetTagActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "store/KlippetTag.h"

namespace rh {

void KlippetTagActions::klippetTagWithTagName(const std::string& tagName,
                                              std::function<void(std::shared_ptr<KlippetTag>)> withReturn) {
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { getTagDetails(r, tagName); },
        [withReturn](const MappingResult& result) {
            // An answer of another class also gives nullptr, so the caller cannot tell it from a
            // failed request.
            if (withReturn) withReturn(result.objectForKeyPath("result").as<KlippetTag>());
        },
        [withReturn](const Error&) {
            if (withReturn) withReturn(nullptr);
        });
}

void KlippetTagActions::followTag(const KlippetTag& tag) {
    const std::string name = tag.tagName().value_or("");
    // The rh:: prefix picks the free builder function; the plain name would find this member.
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::followTag(r, name); }, {}, {});
}

void KlippetTagActions::unFollowTag(const KlippetTag& tag) {
    const std::string name = tag.tagName().value_or("");
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::unFollowTag(r, name); }, {}, {});
}

}  // namespace rh
