#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

// How a coroutine under test ended: its value, or what it threw.
template <typename T> struct TaskOutcome
{
    std::optional<T> value;
    std::exception_ptr error;
};

// The value of a task that returns nothing.
struct Done
{};

template <typename T> using OutcomeOf = TaskOutcome<std::conditional_t<std::is_void_v<T>, Done, T>>;

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, OutcomeOf<T>& outcome, bool& done, QEventLoop& loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.value = Done{};
        } else {
            outcome.value = co_await std::move(task);
        }
    } catch (...) {
        outcome.error = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace detail

// Runs a task to its end on a local event loop, keeping its result or its exception.
template <typename T> OutcomeOf<T> run(QCoro::Task<T> task)
{
    OutcomeOf<T> outcome;
    bool done = false;
    QEventLoop loop;
    detail::capture<T>(std::move(task), outcome, done, loop);
    if (!done)
        loop.exec();
    return outcome;
}

// The exception of type E the task threw, if that is what it threw.
template <typename E, typename T> std::optional<E> errorOf(const TaskOutcome<T>& outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}
