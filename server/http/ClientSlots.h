#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace velloq::server {

// How many connections (or, behind a trusted proxy, requests in flight) each client holds,
// so that one client cannot take every connection the server has. Clients are the keys of
// ClientAddress::bucket. Single-threaded, like the listener that owns it.
class ClientSlots
{
public:
    // One connection or request of one client; its place is given back when it goes.
    class Slot
    {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

    private:
        friend class ClientSlots;
        Slot(ClientSlots* owner, std::string client) : owner_(owner), client_(std::move(client)) {}
        void release();
        ClientSlots* owner_;
        std::string client_;
    };

    explicit ClientSlots(std::size_t perClient) : perClient_(perClient) {}
    ClientSlots(const ClientSlots&) = delete;
    ClientSlots& operator=(const ClientSlots&) = delete;

    // A place for `client`, or nothing when it holds the limit already. The slots must not
    // outlive this.
    std::optional<Slot> take(const std::string& client);
    std::size_t limit() const { return perClient_; }

private:
    std::size_t perClient_;
    std::unordered_map<std::string, std::size_t> held_;
};

} // namespace velloq::server
