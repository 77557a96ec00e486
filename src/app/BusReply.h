#pragma once

#include "core/Failures.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <QCoro/QCoroTask>

#include <exception>
#include <type_traits>

// Answers a bus call that was set to a delayed reply once its work ends: with the work's
// result (none for a task without one), or with errorName and the failure's sentence for
// the user. Main thread only; the call's message and connection are copied, so whoever
// started the work may be gone by then.
namespace BusReply {

// The error name of every refused call to the app; its message is for the user.
inline constexpr char errorName[] = "app.velloq.Velloq.Error";

template <typename T> QCoro::Task<> when(QDBusConnection bus, QDBusMessage call, QCoro::Task<T> work)
{
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            bus.send(call.createReply());
        } else {
            bus.send(call.createReply(co_await std::move(work)));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    bus.send(call.createErrorReply(QLatin1String(errorName),
                                   Failures::describe(failure, QStringLiteral("Failed."))));
}

} // namespace BusReply
