/*
 * Sorts a stored exception by rethrowing it and letting the catch clauses pick its type; the
 * pointer must not be null.
 */
#include "Failures.h"

#include "APIError.h"
#include "TransportError.h"

namespace Failures {

bool isTransient(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError&) {
        return true;
    } catch (const APIError& error) {
        // A 503 is worth another try; a 404 or an error without a status is not.
        return error.status && *error.status >= 500;
    } catch (...) {
        return false;
    }
}

QString describe(const std::exception_ptr& failure, const QString& fallback)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        // Error is itself a std::exception, so its clause must come first for description() to be
        // used.
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return fallback;
    }
}

} // namespace Failures
