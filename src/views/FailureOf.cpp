/*
 * Awaits the task inside a try block and turns its exception into text; one that is neither an
 * Error nor a std::exception passes on to the awaiter.
 */
#include "views/FailureOf.h"

#include "core/Error.h"

#include <exception>

QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const Error& error) {
        co_return error.description();
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}
