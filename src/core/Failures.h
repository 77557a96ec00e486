#pragma once

#include <QString>

#include <exception>

// Questions the retry loops ask of whatever an operation threw.
namespace Failures {

// No answer came, or the service failed on its side (5xx): worth another try.
bool isTransient(const std::exception_ptr& failure);

// What to tell the user; `fallback` for a failure that carries no words.
QString describe(const std::exception_ptr& failure, const QString& fallback);

} // namespace Failures
