#include "Thumbnails.h"

#include "http/Log.h"
#include "storage/BlobStore.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velloq::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What the helper's exit status says.
constexpr int refusedStatus = 3;

bool present(const fs::path& path)
{
    struct stat info
    {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

struct Thumbnails::Job
{
    explicit Job(asio::io_context& io) : signal(io, asio::steady_timer::time_point::max()) {}
    bool done = false;
    bool made = false;
    asio::steady_timer signal; // cancelled when done, which wakes every waiter
};

Thumbnails::Thumbnails(asio::io_context& io, BlobStore& blobs, Settings settings)
    : io_(io), blobs_(blobs), settings_(std::move(settings))
{
    if (!settings_.program.empty() && ::access(settings_.program.c_str(), X_OK) != 0) {
        Log::warning(settings_.program.string() + " is missing: link cards show no pictures");
        settings_.program.clear();
    }
}

Thumbnails::~Thumbnails()
{
    stop();
    worker_.join();
}

fs::path Thumbnails::besideServer()
{
    std::error_code error;
    auto self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path() / "velloq-thumbnail";
}

fs::path Thumbnails::picture(const std::string& blob) const
{
    auto path = blobs_.sidePath(blob);
    path += ".thumb.jpg";
    return path;
}

fs::path Thumbnails::refusal(const std::string& blob) const
{
    auto path = blobs_.sidePath(blob);
    path += ".nothumb";
    return path;
}

Thumbnails::State Thumbnails::state(const std::string& blob) const
{
    if (present(picture(blob)))
        return State::Made;
    if (present(refusal(blob)))
        return State::Refused;
    return State::Unknown;
}

void Thumbnails::request(const std::string& blob)
{
    if (available() && state(blob) == State::Unknown)
        enqueue(blob);
}

asio::awaitable<bool> Thumbnails::made(const std::string& blob)
{
    auto now = state(blob);
    if (now != State::Unknown || !available())
        co_return now == State::Made;
    auto job = enqueue(blob);
    if (!job)
        co_return false;
    if (!job->done) {
        boost::system::error_code ec;
        co_await job->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return job->made;
}

std::shared_ptr<Thumbnails::Job> Thumbnails::enqueue(const std::string& blob)
{
    if (auto found = jobs_.find(blob); found != jobs_.end())
        return found->second;
    if (jobs_.size() >= settings_.queueLimit)
        return nullptr;
    auto job = std::make_shared<Job>(io_);
    jobs_.emplace(blob, job);
    asio::post(worker_, [this, blob, job] {
        bool made = false;
        try {
            made = make(blob);
        } catch (const std::exception& e) {
            Log::warning("cannot make a picture of " + blob + ": " + e.what());
        }
        asio::post(io_, [this, blob, job, made] {
            job->done = true;
            job->made = made;
            job->signal.cancel();
            jobs_.erase(blob);
        });
    });
    return job;
}

bool Thumbnails::make(const std::string& blob)
{
    const auto copy = blobs_.localCopy(blob); // the blob itself where it is a file
    const auto& source = copy.path;
    const auto target = picture(blob);
    auto part = target;
    part += ".part";
    const std::string width = std::to_string(settings_.maxWidth);
    const std::string pixels = std::to_string(settings_.maxPixels);
    std::string program = settings_.program.string();
    char* argv[] = {program.data(),
                    const_cast<char*>(source.c_str()),
                    const_cast<char*>(part.c_str()),
                    const_cast<char*>(width.c_str()),
                    const_cast<char*>(pixels.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    helper_ = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    helper_ = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (::rename(part.c_str(), target.c_str()) == 0)
            return true;
        throw std::runtime_error(std::string("cannot keep the picture: ") + std::strerror(errno));
    }
    ::unlink(part.c_str());
    // Refused, or stopped by its limits: this file is never tried again. Any other failure
    // (no room for the picture, say) may pass, so the next visit tries again.
    const bool refused = (WIFEXITED(status) && WEXITSTATUS(status) == refusedStatus) ||
                         (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM);
    if (refused) {
        int fd = ::open(refusal(blob).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        if (WIFSIGNALED(status))
            Log::warning("the picture of " + blob + " stopped with signal " +
                         std::to_string(WTERMSIG(status)) + "; no picture for it");
    }
    return false;
}

void Thumbnails::stop()
{
    if (int pid = helper_.load(); pid > 0)
        ::kill(pid, SIGTERM);
}

} // namespace velloq::server
