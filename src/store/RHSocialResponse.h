// The answer envelopes of the older request pipeline, filled by the mapping tables:
// - RHSocialResponse at the root of every answer of the service's own API;
// - MusicResponse under "response" of the music servers' answers.
// Plain records; owned by the thread that holds them (the main thread once an answer is handed over).
#pragma once

#include "store/RecordAccessors.h"

namespace rh {

class RHSocialResponse : public Record {
public:
    static const RecordClass& description();
    RHSocialResponse() : Record(description()) {}

    RH_RECORD_STRING(success, setSuccess)
    RH_RECORD_STRING(errorCode, setErrorCode)
    RH_RECORD_STRING(errorMsg, setErrorMsg)
    RH_RECORD_STRING(errorTitle, setErrorTitle)
    RH_RECORD_JSON(result, setResult)  // any decoded JSON value
    bool hasErrorTitle() const { return hasValueForKey("errorTitle"); }

    // YES exactly when `success` is the text "true" (case-sensitive; missing is NO). A JSON true
    // arrives here as "true" too.
    bool isSuccess() const { return hasValueForKey("success") && success() == "true"; }
};

class MusicResponse : public Record {
public:
    static const RecordClass& description();
    MusicResponse() : Record(description()) {}

    RH_RECORD_JSON(status, setStatus)  // dictionary
    RH_RECORD_STRING(message, setMessage)
    RH_RECORD_STRING(errorCode, setErrorCode)
    RH_RECORD_STRING(version, setVersion)
    RH_RECORD_JSON(songs, setSongs)  // list

    // YES exactly when `message` is the text "Success" (case-sensitive; missing is NO).
    bool isSuccess() const { return hasValueForKey("message") && message() == "Success"; }
};

}  // namespace rh
