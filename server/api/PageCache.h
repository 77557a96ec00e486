#pragma once

#include "http/Response.h"

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velloq::server {

// Link pages of ready shares as sent, by the path they were asked under ("/s/ID" or
// "/ALIAS"), so a visit to a busy link costs a copy instead of building the page and
// reading the beginning of a text file again. A ready share's page changes only with its
// file, so each page is kept with its blob key and is found only for the same blob: a
// custom link moved to another share, or a share removed and its link reused, misses.
// The pages least lately used go first once they take more than `maxBytes`. I/O thread only.
class PageCache
{
public:
    explicit PageCache(std::size_t maxBytes = 16 * 1024 * 1024);

    // The page kept for `path` when it was made from `blob`.
    std::optional<Response> find(const std::string& path, const std::string& blob);
    // Keeps `page` (an answer without a file body) for `path`, made from `blob`.
    void keep(const std::string& path, const std::string& blob, const Response& page);

private:
    struct Entry
    {
        std::string path;
        std::string blob;
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::size_t bytes = 0;
    };
    void drop(std::list<Entry>::iterator entry);

    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_; // the latest used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
};

} // namespace velloq::server
