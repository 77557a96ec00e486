#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velloq::server {

// Blocking calls to one bucket of an S3-compatible object store over libcurl, signed by
// libcurl's own AWS Signature Version 4. Each thread keeps one connection handle, so the
// worker pool's calls reuse their connections. Object keys are the service's own (letters,
// digits and "/._-"), used in the URL as they are. Failures throw BlobError.
class S3Client
{
public:
    struct Settings
    {
        std::string bucket;
        // http(s)://HOST[:PORT] of RGW, MinIO and the like, addressed path-style
        // (ENDPOINT/BUCKET/KEY); empty for AWS, addressed virtual-hosted
        // (https://BUCKET.s3.REGION.amazonaws.com/KEY).
        std::string endpoint;
        std::string region = "us-east-1";
        std::string accessKey;
        std::string secretKey;
    };

    struct Listed
    {
        std::string key;
        std::int64_t modified = 0; // Unix seconds
    };

    // Where blobs go, from s3://BUCKET[/PREFIX]: the prefix empty or ending in "/".
    struct Location
    {
        std::string bucket;
        std::string prefix;
    };
    static std::optional<Location> location(const std::string& url);

    explicit S3Client(Settings settings);

    // Stores `length` bytes of the file `fd` from its start as object `key`; returns once the
    // store confirmed them.
    void put(const std::string& key, int fd, std::int64_t length) const;
    // The same with the bytes from `read(into, most)`: how many it gave (0 only at the end),
    // or nothing to give up the PUT.
    using Reader = std::function<std::optional<std::size_t>(char* into, std::size_t most)>;
    void put(const std::string& key, std::int64_t length, const Reader& read) const;
    // Exactly `into.size()` bytes of object `key` from `from`.
    void get(const std::string& key, std::int64_t from, std::span<char> into) const;
    // Removing a missing object is no failure.
    void remove(const std::string& key) const;
    // Every object whose key starts with `prefix`.
    std::vector<Listed> list(const std::string& prefix) const;

    // The bucket's URL, for messages.
    const std::string& bucketUrl() const { return base_; }

private:
    std::string url(const std::string& key) const { return base_ + key; }

    Settings settings_;
    std::string base_; // ends in "/"
};

} // namespace velloq::server
