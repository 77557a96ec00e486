#pragma once

#include "stores/Account.h"

// The account store with its protected seams in reach: tests seed its state directly and
// start its inbox loop by hand.
class OpenAccount : public Account
{
public:
    using Account::Account;
    using Account::poll;
    using Account::setContacts;
    using Account::setEmail;
    using Account::setExchanges;
    using Account::setSending;
};
