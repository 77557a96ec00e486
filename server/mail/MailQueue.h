#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velloq::server {

class Mailer;

// Sign-in mail sent on threads of its own, so that a slow or silent mail server holds up
// nothing else (it used to occupy the database workers for its whole time-out). A request
// answers as soon as its mail is queued; what fails later is only logged. At most
// `capacity` mails wait or are being sent; beyond that the queue refuses.
class MailQueue
{
public:
    struct Settings
    {
        std::size_t capacity = 30;
        std::size_t workers = 2;
    };

    MailQueue(const Mailer& mailer, Settings settings);
    // Stops: mail still waiting is dropped, a mail being sent is abandoned within a second.
    ~MailQueue();
    MailQueue(const MailQueue&) = delete;
    MailQueue& operator=(const MailQueue&) = delete;

    bool configured() const;
    // False when the queue is full or stopped.
    bool enqueue(std::string to, std::string subject, std::string text);
    void stop();

private:
    struct Mail
    {
        std::string to;
        std::string subject;
        std::string text;
    };
    void work();

    const Mailer& mailer_;
    Settings settings_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Mail> waiting_;
    std::size_t unsent_ = 0; // waiting or being sent
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
};

} // namespace velloq::server
