#include "PageCache.h"

namespace velloq::server {

PageCache::PageCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

std::optional<Response> PageCache::find(const std::string& path, const std::string& blob)
{
    auto found = byPath_.find(path);
    if (found == byPath_.end() || found->second->blob != blob)
        return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    Response page;
    page.status = found->second->status;
    page.headers = found->second->headers;
    page.body = found->second->body;
    return page;
}

void PageCache::keep(const std::string& path, const std::string& blob, const Response& page)
{
    if (auto old = byPath_.find(path); old != byPath_.end())
        drop(old->second);
    Entry entry{path,         blob,      page.status,
                page.headers, page.body, path.size() + blob.size() + page.body.size()};
    for (const auto& [name, value] : page.headers)
        entry.bytes += name.size() + value.size();
    if (entry.bytes > maxBytes_)
        return;
    bytes_ += entry.bytes;
    entries_.push_front(std::move(entry));
    byPath_[path] = entries_.begin();
    while (bytes_ > maxBytes_)
        drop(std::prev(entries_.end()));
}

void PageCache::drop(std::list<Entry>::iterator entry)
{
    bytes_ -= entry->bytes;
    byPath_.erase(entry->path);
    entries_.erase(entry);
}

} // namespace velloq::server
