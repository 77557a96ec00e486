#include "ClientSlots.h"

#include <utility>

namespace velloq::server {

ClientSlots::Slot::Slot(Slot&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), client_(std::move(other.client_))
{}

ClientSlots::Slot& ClientSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        client_ = std::move(other.client_);
    }
    return *this;
}

ClientSlots::Slot::~Slot()
{
    release();
}

void ClientSlots::Slot::release()
{
    if (!owner_)
        return;
    auto it = owner_->held_.find(client_);
    if (it != owner_->held_.end() && --it->second == 0)
        owner_->held_.erase(it); // the table stays as large as the clients now connected
    owner_ = nullptr;
}

std::optional<ClientSlots::Slot> ClientSlots::take(const std::string& client)
{
    auto& held = held_[client];
    if (held >= perClient_) {
        if (held == 0)
            held_.erase(client);
        return std::nullopt;
    }
    ++held;
    return Slot(this, client);
}

} // namespace velloq::server
