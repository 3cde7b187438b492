// RHViewModel: the common root of the app's view models. Carries nothing.
#pragma once

namespace rh {

class RHViewModel {
public:
    virtual ~RHViewModel() = default;
};

}  // namespace rh
