// What every test file may use without including it: GoogleTest and the standard headers that the
// precompiled header of the GCC trees holds (tests/support/CMakeLists.txt lists the same ones).
// Under clang the test programs include this header first instead of reusing a precompiled one.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>
