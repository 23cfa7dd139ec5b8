#include "io/SharedLibrary.h"

#include <dlfcn.h>

namespace limn::io {

void SharedLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

SharedLibrary::SharedLibrary(const char* what, std::initializer_list<const char*> names)
    : m_what(what) {
    std::string tried;
    for (const char* name : names) {
        // Its own symbols stay its own (RTLD_LOCAL); every one is bound now, so that a
        // mismatched library fails here and not halfway through a file. It stays mapped
        // after the close at exit (RTLD_NODELETE), as a linked library would: its caches
        // are then still reachable from its own data, not lost memory to a leak checker.
        if (void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
            m_handle.reset(h);
            return;
        }
        const char* why = dlerror();
        if (!tried.empty()) tried += "; ";
        tried += why ? why : name;
    }
    m_error = "the " + m_what + " library could not be loaded (" + tried +
              "); install it with the system's package manager";
}

void* SharedLibrary::address(const char* name) {
    if (!m_handle) return nullptr;
    dlerror();
    void* p = dlsym(m_handle.get(), name);
    if (!p && m_error.empty())
        m_error = "the " + m_what + " library at hand has no " + name +
                  " (a version older than the one limn was built for)";
    return p;
}

}  // namespace limn::io
