// Progress: a unit count toward a total, observable (the platform's progress object, as far as the
// app uses it). Main thread.
#pragma once

#include <cstdint>

#include "platform/base/Observable.h"

namespace rh {

class Progress {
public:
    explicit Progress(int64_t totalUnitCount) : total_(totalUnitCount) {}
    int64_t totalUnitCount() const { return total_; }
    const Observable<int64_t>& completedUnitCount() const { return completed_; }
    void setCompletedUnitCount(int64_t units) { completed_.set(units); }
    double fractionCompleted() const { return total_ > 0 ? double(completed_.get()) / double(total_) : 0.0; }

private:
    int64_t total_;
    Observable<int64_t> completed_{0};
};

}  // namespace rh
