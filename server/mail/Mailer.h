#pragma once

#include <atomic>
#include <string>

namespace velloq::server {

// Sends one plain-text e-mail over SMTP with libcurl. Blocks: MailQueue calls it on its own threads.
class Mailer
{
public:
    struct Settings
    {
        std::string url; // smtps://host:465 or smtp://host:587 (TLS is then required)
        std::string from;
        std::string user;
        std::string password;
        bool requireTls = true;
    };

    explicit Mailer(Settings settings);
    bool configured() const { return !settings_.url.empty() && !settings_.from.empty(); }
    // Throws with the reason when the mail could not be handed to the server. Blocks for up
    // to 30 seconds; gives up within about a second once `abandon` is set.
    void send(const std::string& to, const std::string& subject, const std::string& text,
              const std::atomic<bool>* abandon = nullptr) const;
    // Addresses that could smuggle in headers or extra recipients are refused.
    static bool safeAddress(const std::string& address);

private:
    Settings settings_;
};

} // namespace velloq::server
