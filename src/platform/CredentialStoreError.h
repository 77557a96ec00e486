#pragma once

#include "core/Error.h"

// The credential store could not do what was asked; the description is the system's.
class CredentialStoreError : public Error
{
public:
    using Error::Error;
};
