#pragma once

#include <QString>

// A shared library opened when first needed instead of linked, for the few whose
// loading alone (relocations, constructors, what they pull in) would cost the idle app
// memory. Opened by soname, so it is the library the headers describe; it stays loaded
// until the process ends.
class RuntimeLibrary
{
public:
    explicit RuntimeLibrary(const char* soname);

    // Fills `function` with the library's symbol `name`; false when the library or the
    // symbol is missing, with the reason in error().
    template <typename Function> bool resolve(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }
    QString error() const { return m_error; }

private:
    void* symbol(const char* name);

    void* m_handle = nullptr;
    QString m_error;
};
