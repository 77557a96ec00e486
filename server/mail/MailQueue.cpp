#include "MailQueue.h"

#include "http/Log.h"
#include "mail/Mailer.h"

namespace velloq::server {

MailQueue::MailQueue(const Mailer& mailer, Settings settings) : mailer_(mailer), settings_(settings)
{
    for (std::size_t i = 0; i < settings_.workers; ++i)
        workers_.emplace_back([this] { work(); });
}

MailQueue::~MailQueue()
{
    stop();
    for (auto& worker : workers_)
        worker.join();
}

bool MailQueue::configured() const
{
    return mailer_.configured();
}

bool MailQueue::enqueue(std::string to, std::string subject, std::string text)
{
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || unsent_ >= settings_.capacity)
            return false;
        waiting_.push_back({std::move(to), std::move(subject), std::move(text)});
        ++unsent_;
    }
    ready_.notify_one();
    return true;
}

void MailQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    ready_.notify_all();
}

void MailQueue::work()
{
    for (;;) {
        Mail mail;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            mail = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            mailer_.send(mail.to, mail.subject, mail.text, &stopping_);
        } catch (const std::exception& e) {
            Log::error(std::string("cannot send a sign-in code: ") + e.what());
        }
        std::lock_guard lock(mutex_);
        --unsent_;
    }
}

} // namespace velloq::server
