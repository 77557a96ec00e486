/*
 * Opens a shared library by soname and looks up symbols in it, keeping the loader's text for a
 * failure; after a failed open, lookups return null and that first reason stays.
 */
#include "RuntimeLibrary.h"

#include <dlfcn.h>

namespace {

QString lastError()
{
    const char* reason = ::dlerror();
    return reason ? QString::fromLocal8Bit(reason) : QString();
}

} // namespace

RuntimeLibrary::RuntimeLibrary(const char* soname)
{
    m_handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        m_error = lastError();
}

void* RuntimeLibrary::symbol(const char* name)
{
    if (!m_handle)
        return nullptr;
    void* found = ::dlsym(m_handle, name);
    if (!found)
        m_error = lastError();
    return found;
}
