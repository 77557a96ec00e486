#pragma once

#include <cstdint>
#include <string_view>

namespace velloq::server {

class SqlTransaction;

// One chunk on its way into a blob, from the stored offset of its upload. Its bytes are
// handed over piece by piece as they arrive, on the I/O thread (a write into the page
// cache, never a wait for a disk or the network), then kept with one blocking call. A
// chunk dropped without keep() and record() is no part of the blob: its bytes are
// overwritten by the next chunk (a file) or named by no record (an object store).
class BlobChunk
{
public:
    virtual ~BlobChunk() = default;

    // Throws BlobError.
    virtual void write(std::string_view bytes) = 0;
    // Blocking. Once it returns, the bytes survive a crash and a power loss: they are on the
    // disk, or the object store confirmed them. Throws BlobError.
    virtual void keep() = 0;
    // Inside the transaction that commits the chunk's offset: records what reads need to
    // find the bytes, so they are found exactly when the offset that claims them is stored.
    virtual void record(SqlTransaction& tx) = 0;

    std::int64_t written() const { return written_; }

protected:
    std::int64_t written_ = 0;
};

} // namespace velloq::server
