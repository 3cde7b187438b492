// The script half of the page bindings (ScriptPrelude.cpp): an ES5 function expression taking the
// native primitives and the global object, returning the engine's entry points.
#pragma once

namespace rh {

extern const char* const kScriptPrelude;

}  // namespace rh
