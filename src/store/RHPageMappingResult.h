// Small records of the older request pipeline:
// - RHPageMappingResult, the page record of a paged own-API answer (mapped from "result");
// - RHUsersListParameters with RHUsersFormParameters, the body of a bulk follow or unfollow
//   ({"users": [{"bid": ...}, ...]}).
// Plain records; one owner thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "store/RecordAccessors.h"

namespace rh {

class RHPageMappingResult : public Record {
public:
    static const RecordClass& description();
    RHPageMappingResult() : Record(description()) {}

    RH_RECORD_INT(total, setTotal)
    RH_RECORD_INT(number, setNumber)
    RH_RECORD_INT(size, setSize)
    RH_RECORD_INT(totalPages, setTotalPages)
    RH_RECORD_INT(numberOfElements, setNumberOfElements)
    RH_RECORD_INT(totalElements, setTotalElements)
    RH_RECORD_BOOL(firstPage, setFirstPage)
    RH_RECORD_BOOL(lastPage, setLastPage)
};

class RHUsersFormParameters : public Record {
public:
    static const RecordClass& description();
    RHUsersFormParameters() : Record(description()) {}
    explicit RHUsersFormParameters(std::string bid) : RHUsersFormParameters() { setBid(std::move(bid)); }

    RH_RECORD_STRING(bid, setBid)
};

class RHUsersListParameters : public Record {
public:
    static const RecordClass& description();
    RHUsersListParameters() : Record(description()) {}

    std::vector<std::shared_ptr<RHUsersFormParameters>> users() const;
    void setUsers(const std::vector<std::shared_ptr<RHUsersFormParameters>>& users);
    void addUser(std::shared_ptr<RHUsersFormParameters> user);
};

}  // namespace rh
