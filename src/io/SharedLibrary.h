// A system library opened when it is first needed instead of at start-up. cairo (PDF, EPS and
// the fidelity render) and libtiff bring some twenty libraries with them, which the dynamic
// loader would map and relocate at every start: about 2.7 ms, more than a small icon's whole
// trace. Opened on demand, they cost nothing to the runs that read PNG and write SVG.
//
// The library is opened once for the process (thread-safe through the function-local static
// that holds it) and closed at exit, where it stays mapped. Its functions are resolved by name
// against the headers the program was compiled with, so |names| must carry the sonames of
// that ABI.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

namespace limn::io {

class SharedLibrary {
public:
    // Opens the first of |names| that loads; |what| names it in messages ("cairo").
    SharedLibrary(const char* what, std::initializer_list<const char*> names);

    bool loaded() const { return m_handle != nullptr && m_error.empty(); }
    // Why the library or one of its functions is not at hand; empty when all is well.
    const std::string& error() const { return m_error; }

    // The function |name| as a pointer of the type of |F| (decltype(&function)); null, with
    // error() set, when the library is missing or lacks it.
    template <class F>
    F function(const char* name) {
        return reinterpret_cast<F>(address(name));
    }

private:
    void* address(const char* name);
    struct Closer {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, Closer> m_handle;
    std::string m_what;
    std::string m_error;
};

// The one instance of |Api|, a struct with a SharedLibrary member |library| and its functions,
// made (the library opened) on first use, from any thread.
template <class Api>
const Api& openedOnce() {
    static const Api api;
    return api;
}

}  // namespace limn::io

// In a struct with a SharedLibrary member named |library| (declared first): a member named
// like the library's function |f|, of its type, resolved by name.
#define LIMN_LIBRARY_FUNCTION(f) decltype(&::f) f = library.function<decltype(&::f)>(#f);
