// Clock: the time that a run loop schedules by, in seconds. The app uses the real monotonic clock;
// tests use a VirtualClock that only moves when told (RunLoop::advance).
#pragma once

#include <atomic>

namespace rh {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;  // seconds, monotonic, arbitrary origin
    virtual bool isVirtual() const = 0;
};

class RealClock final : public Clock {
public:
    double now() const override;
    bool isVirtual() const override { return false; }
};

class VirtualClock final : public Clock {
public:
    double now() const override { return now_.load(); }
    bool isVirtual() const override { return true; }
    void set(double t) { now_.store(t); }

private:
    std::atomic<double> now_{0};
};

}  // namespace rh
