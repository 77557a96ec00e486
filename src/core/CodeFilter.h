#pragma once

#include <QString>

// What the sign-in code field keeps of what was typed or pasted, and whether that
// completes the code. Codes are mailed as ASCII digits, so digits of any script are
// kept as their ASCII value: the service compares the text as sent.
struct CodeFilter
{
    static constexpr qsizetype length = 6;

    // The decimal digits of the text, in order, at most `length` of them.
    QString code;
    // The code is complete and no other request of the pane is running.
    bool signIn = false;

    static CodeFilter apply(const QString& typed, bool busy);
};
