// The messaging screens' time texts, in the device's locale and the process's time zone.
// On systems before 8 both are the relative time-ago text.
//   conversation rows: today "9:05 AM", "yesterday", within a week the weekday, else "2/26/16";
//   above chat messages (lower case): "9:05 am", "9:05 am, yesterday", "friday 9:05 am",
//   this year "2/26, 9:05 am", else "3/7/2015, 9:05 am".
#pragma once

#include <string>

#include "platform/base/Date.h"

namespace rh {

std::string mqConversationTimeText(Date date, Date now);
std::string mqMessageTimestampText(Date date, Date now);

}  // namespace rh
