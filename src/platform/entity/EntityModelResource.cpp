// Loading the model from the bundle (kept apart so that code using only files does not need the
// foundation layer).
#include "platform/entity/EntityError.h"
#include "platform/entity/EntityModel.h"
#include "platform/foundation/Bundle.h"

namespace rh {

Result<std::shared_ptr<const EntityModel>> EntityModel::loadResource(std::string_view name) {
    auto path = Bundle::main().pathForResource(name, "json");
    if (!path)
        return Error(kEntityErrorDomain, EntityErrorCode::InvalidModel,
                     "no model resource " + std::string(name) + ".json");
    return loadFile(*path);
}

}  // namespace rh
