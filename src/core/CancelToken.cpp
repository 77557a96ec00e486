/*
 * Raises a flag that stays up and signals it once.
 */
#include "CancelToken.h"

#include "Cancelled.h"

CancelToken::CancelToken(QObject* parent) : QObject(parent) {}

void CancelToken::check() const
{
    if (m_cancelled)
        throw Cancelled();
}

void CancelToken::cancel()
{
    if (m_cancelled)
        return;
    // Set before emitting, so slots already see the token raised.
    m_cancelled = true;
    emit cancelled();
}
