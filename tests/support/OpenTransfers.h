#pragma once

#include "stores/Transfers.h"

// The transfer store with its engine-facing seams in reach: tests seed the history and the
// running uploads directly, apply the service's answers and save.
class OpenTransfers : public Transfers
{
public:
    using Transfers::persist;
    using Transfers::setActive;
    using Transfers::setRecent;
    using Transfers::setUploads;
    using Transfers::Transfers;
    using Transfers::update;
};
