#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// Awaits `task` and answers the sentence its failure leaves for the person who started it
// (an Error's description, else the exception's own text); none when it succeeded.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task);
