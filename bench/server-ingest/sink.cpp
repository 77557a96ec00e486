// The least an HTTP server can do with bench/server-ingest's requests: read each body from
// the socket and drop it, or with a file argument write it there and sync it per request,
// and answer 200. curl against it shows what curl and loopback alone can carry here.
//   velloq-ingest-sink [FILE]     prints "listening on http://127.0.0.1:PORT", serves until killed
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// send() may accept only part of the text, so the sent prefix is cut off and the rest tried again.
// MSG_NOSIGNAL makes a closed connection an error result here instead of a SIGPIPE that would end
// the process.
bool sendAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t contentLength(std::string_view head)
{
    // Header names ignore case, so the search runs on a lowered copy.
    std::string lower(head);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the match to the start of a header line, so "X-Content-Length:"
    // is not taken for it. The 17 below is the length of this search text; without the header the
    // body counts as empty.
    auto at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

// Serves one keep-alive connection until the client closes it.
void serve(int client, int file)
{
    std::vector<char> buffer(1 << 20);
    std::string head;
    // Place of the next write in the file, kept across the requests of one connection so that
    // their bodies follow each other.
    off_t written = 0;
    for (;;) {
        std::size_t end;
        // `head` may already hold a whole request head left from the previous round, and then
        // nothing is read.
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            head.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // Two bytes past `end` keep the line break that closes the last header.
        std::size_t left = contentLength(std::string_view(head).substr(0, end + 2));
        std::string_view early = std::string_view(head).substr(end + 4);
        auto take = [&](const char* data, std::size_t size) {
            if (file >= 0 && ::pwrite(file, data, size, written) != static_cast<ssize_t>(size))
                std::exit(1);
            written += static_cast<off_t>(size);
        };
        // The read that completed the head may also bring body bytes and the start of the next
        // request. With a length of 10 and 14 early bytes, 10 are taken and 4 go to `rest`.
        std::size_t first = std::min(left, early.size());
        take(early.data(), first);
        left -= first;
        // A copy, because `early` points into `head`, which is replaced below.
        std::string rest(early.substr(first));
        while (left > 0) {
            // Asks for no more than the body still lacks, so the next request stays in the socket.
            ssize_t n = ::recv(client, buffer.data(), std::min(left, buffer.size()), 0);
            if (n <= 0)
                return;
            take(buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        }
        // Synced before the answer, so the client's measured time includes the disk.
        if (file >= 0)
            ::fdatasync(file);
        head = std::move(rest);
        if (!sendAll(client,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"))
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    int file = -1;
    if (argc > 1 && (file = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0600)) < 0) {
        std::perror(argv[1]);
        return 1;
    }
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the system picks a free one and getsockname reads it back for the
    // line printed below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::fprintf(stderr, "listening on http://127.0.0.1:%d\n", ntohs(address.sin_port));
    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        serve(client, file);
        ::close(client);
    }
}
