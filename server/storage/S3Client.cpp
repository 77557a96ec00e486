#include "S3Client.h"

#include "storage/BlobStore.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace velloq::server {

namespace {

constexpr std::size_t textLimit = 4 * 1024 * 1024;

// One S3 call on this thread's handle (kept, with its connection, between calls).
class Call
{
public:
    Call(const S3Client::Settings& settings, const char* method, const std::string& url) : url_(url)
    {
        thread_local std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                                curl_easy_cleanup);
        if (!handle)
            throw BlobError("Cannot start libcurl");
        h_ = handle.get();
        curl_easy_reset(h_);
        sigv4_ = "aws:amz:" + settings.region + ":s3";
        curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(h_, CURLOPT_AWS_SIGV4, sigv4_.c_str());
        curl_easy_setopt(h_, CURLOPT_USERNAME, settings.accessKey.c_str());
        curl_easy_setopt(h_, CURLOPT_PASSWORD, settings.secretKey.c_str());
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, 10L);
        // A store that stops answering fails the call instead of holding a worker for ever.
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h_, CURLOPT_LOW_SPEED_TIME, 30L);
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Call::received);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, this);
        // The body is not hashed: it cannot be read twice, and TLS protects it on the way.
        header("x-amz-content-sha256: UNSIGNED-PAYLOAD");
    }
    ~Call() { curl_slist_free_all(headers_); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    CURL* handle() const { return h_; }
    void header(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
    // The answer's body goes here instead of into text().
    void receiveInto(std::span<char> into) { into_ = into; }
    const std::string& text() const { return text_; }
    std::size_t receivedBytes() const { return got_; }

    // The HTTP status; throws when there was none.
    long perform(const char* what)
    {
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        CURLcode code = curl_easy_perform(h_);
        if (code != CURLE_OK)
            throw BlobError(std::string("Cannot ") + what + " " + url_ + ": " + curl_easy_strerror(code));
        long status = 0;
        curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }
    [[noreturn]] void fail(const char* what, long status) const
    {
        std::string code;
        if (auto at = text_.find("<Code>"); at != std::string::npos)
            code = text_.substr(at + 6, text_.find('<', at + 6) - at - 6);
        throw BlobError(std::string("Cannot ") + what + " " + url_ + ": HTTP " + std::to_string(status) +
                        (code.empty() ? "" : " " + code));
    }

private:
    static std::size_t received(char* data, std::size_t, std::size_t size, void* self)
    {
        auto& call = *static_cast<Call*>(self);
        if (call.into_.empty()) {
            if (call.text_.size() + size <= textLimit)
                call.text_.append(data, size);
            return size;
        }
        if (call.got_ + size > call.into_.size())
            return 0; // more than asked for: fail rather than overrun
        std::memcpy(call.into_.data() + call.got_, data, size);
        call.got_ += size;
        return size;
    }

    CURL* h_ = nullptr;
    std::string url_;
    std::string sigv4_;
    curl_slist* headers_ = nullptr;
    std::span<char> into_;
    std::size_t got_ = 0;
    std::string text_;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data)
{
    const auto& read = *static_cast<const S3Client::Reader*>(data);
    auto got = read(buffer, size * count);
    return got ? *got : CURL_READFUNC_ABORT;
}

std::string escaped(const std::string& text)
{
    std::string out;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string unescapedXml(std::string text)
{
    static const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : entities)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::strlen(from), to);
    return text;
}

// The raw text of the first <name> element in `xml` from `from`, and where it ends.
std::string element(const std::string& xml, const std::string& name, std::size_t from = 0,
                    std::size_t* end = nullptr)
{
    const auto open = "<" + name + ">";
    auto start = xml.find(open, from);
    if (start == std::string::npos)
        return {};
    start += open.size();
    auto stop = xml.find("</" + name + ">", start);
    if (stop == std::string::npos)
        return {};
    if (end)
        *end = stop;
    return xml.substr(start, stop - start);
}

std::int64_t unixTime(const std::string& iso)
{
    std::tm tm{};
    if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm))
        return 0;
    return static_cast<std::int64_t>(timegm(&tm));
}

} // namespace

std::optional<S3Client::Location> S3Client::location(const std::string& url)
{
    constexpr std::string_view scheme = "s3://";
    if (url.rfind(scheme, 0) != 0)
        return std::nullopt;
    auto rest = url.substr(scheme.size());
    const auto slash = rest.find('/');
    Location where{rest.substr(0, slash), slash == std::string::npos ? "" : rest.substr(slash + 1)};
    // DNS-compatible bucket names, and prefixes that need no escaping in a URL or a listing.
    if (where.bucket.size() < 3 || where.bucket.size() > 63 ||
        where.bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos ||
        where.prefix.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-") != std::string::npos ||
        where.prefix.find("//") != std::string::npos || where.prefix.rfind('/', 0) == 0)
        return std::nullopt;
    if (!where.prefix.empty() && where.prefix.back() != '/')
        where.prefix += '/';
    return where;
}

S3Client::S3Client(Settings settings) : settings_(std::move(settings))
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (settings_.endpoint.empty()) {
        base_ = "https://" + settings_.bucket + ".s3." + settings_.region + ".amazonaws.com/";
    } else {
        auto endpoint = settings_.endpoint;
        while (!endpoint.empty() && endpoint.back() == '/')
            endpoint.pop_back();
        base_ = endpoint + "/" + settings_.bucket + "/";
    }
}

void S3Client::put(const std::string& key, int fd, std::int64_t length) const
{
    std::int64_t offset = 0;
    put(key, length, [&](char* into, std::size_t most) -> std::optional<std::size_t> {
        for (;;) {
            ssize_t n = ::pread(fd, into, most, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return std::nullopt;
            offset += n;
            return static_cast<std::size_t>(n);
        }
    });
}

void S3Client::put(const std::string& key, std::int64_t length, const Reader& read) const
{
    Call call(settings_, "PUT", url(key));
    curl_easy_setopt(call.handle(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(call.handle(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(call.handle(), CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(call.handle(), CURLOPT_READDATA, &read);
    curl_easy_setopt(call.handle(), CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024); // fewer, larger reads
    // Not "Expect:" to drop the header: libcurl would sign it. The bytes follow at once.
    curl_easy_setopt(call.handle(), CURLOPT_EXPECT_100_TIMEOUT_MS, 0L);
    if (auto status = call.perform("store"); status != 200)
        call.fail("store", status);
}

void S3Client::get(const std::string& key, std::int64_t from, std::span<char> into) const
{
    if (into.empty())
        return;
    Call call(settings_, "GET", url(key));
    const auto range = std::to_string(from) + "-" + std::to_string(from + std::int64_t(into.size()) - 1);
    curl_easy_setopt(call.handle(), CURLOPT_RANGE, range.c_str());
    call.receiveInto(into);
    auto status = call.perform("read");
    if (status != 206 && !(status == 200 && from == 0))
        call.fail("read", status);
    if (call.receivedBytes() != into.size())
        throw BlobError("Cannot read " + url(key) + ": the object is shorter than its record");
}

void S3Client::remove(const std::string& key) const
{
    Call call(settings_, "DELETE", url(key));
    if (auto status = call.perform("remove"); status != 204 && status != 200 && status != 404)
        call.fail("remove", status);
}

std::vector<S3Client::Listed> S3Client::list(const std::string& prefix) const
{
    std::vector<Listed> found;
    std::string token;
    for (;;) {
        // In the order the signature wants its query.
        std::string query = "?";
        if (!token.empty())
            query += "continuation-token=" + escaped(token) + "&";
        query += "list-type=2&prefix=" + escaped(prefix);
        Call call(settings_, "GET", base_ + query);
        if (auto status = call.perform("list"); status != 200)
            call.fail("list", status);
        const auto& xml = call.text();
        std::size_t at = 0;
        for (;;) {
            std::size_t end = 0;
            auto contents = element(xml, "Contents", at, &end);
            if (end == 0)
                break;
            found.push_back(
                {unescapedXml(element(contents, "Key")), unixTime(element(contents, "LastModified"))});
            at = end;
        }
        token = unescapedXml(element(xml, "NextContinuationToken"));
        if (element(xml, "IsTruncated") != "true" || token.empty())
            return found;
    }
}

} // namespace velloq::server
