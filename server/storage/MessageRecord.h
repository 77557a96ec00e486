#pragma once

#include <cstdint>
#include <string>

namespace velloq::server {

// One clipboard message as stored. `parts` is the JSON list the sender announced.
struct MessageRecord
{
    std::string id;
    std::string from;
    std::string to;
    std::string kind;
    std::string parts;
    std::int64_t size = 0;
    std::int64_t offset = 0;
    std::string status; // "pending", "ready" or "cancelled"
    std::string blob;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    bool acknowledged = false;
};

// One entry of a contact list as its owner sees it.
struct ContactEntry
{
    std::string email;
    std::string status; // "active", "waiting", "incoming" or "invited"
    bool online = false;
};

} // namespace velloq::server
