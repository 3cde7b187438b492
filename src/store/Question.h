// Question: A question (asked by another user) that klippets answer.
// Belongs to its context's thread.
#pragma once

#include "store/_Question.h"

namespace rh {

class Question : public _Question {};

}  // namespace rh
