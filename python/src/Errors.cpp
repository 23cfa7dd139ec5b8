/*
 * Creates the Python exception classes of the limn module and turns library statuses and messages
 * into raised exceptions. registerErrors fills the file-level class pointers, which the raising
 * functions read later, so it has to run first. A raise sets Python's error indicator and throws
 * pybind11's error_already_set, which picks that error up; the GIL must be held for both.
 */
#include "Errors.h"

#include <string_view>

namespace py = pybind11;

namespace limn::python {
namespace {

// New exception classes, kept alive for the life of the interpreter.
PyObject* gError = nullptr;
PyObject* gCancelled = nullptr;
PyObject* gImageError = nullptr;
PyObject* gOptionError = nullptr;
PyObject* gNothingTraced = nullptr;
PyObject* gOutlineLimit = nullptr;

// A null bases makes Python derive the class from Exception. The returned reference is never
// released.
PyObject* newError(py::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string qualified = std::string("limn.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
    if (!type) throw py::error_already_set();
    Py_INCREF(type);  // one reference for the module attribute, one kept here
    m.add_object(name, py::handle(type));
    return type;
}

// Returns a new tuple the caller must release; b may be null for a single base.
PyObject* bases(PyObject* a, PyObject* b) {
    PyObject* t = b ? PyTuple_Pack(2, a, b) : PyTuple_Pack(1, a);
    if (!t) throw py::error_already_set();
    return t;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

}  // namespace

void registerErrors(py::module_& m) {
    // Has to be created first, since both base tuples below contain it.
    gError = newError(m, "Error", nullptr, "Base class of the errors limn raises.");
    PyObject* single = bases(gError, nullptr);
    PyObject* withValue = bases(gError, PyExc_ValueError);
    gCancelled = newError(m, "Cancelled", single,
                          "The progress callback returned False: the trace was cancelled.");
    gNothingTraced = newError(m, "NothingTraced", single,
                              "No outline could be traced (try another tolerance or a lower "
                              "min_length).");
    gOutlineLimit = newError(m, "OutlineLimit", single,
                             "The trace recorded more outlines than max_outlines.");
    gImageError = newError(m, "ImageError", withValue,
                           "The image cannot be traced: a bad array (dtype, shape, size) or a "
                           "damaged, unsupported or too large file. Also a ValueError.");
    gOptionError = newError(m, "OptionError", withValue,
                            "An option outside its range or of the wrong kind; the message "
                            "names it. Also a ValueError.");
    // The classes hold their own references to their bases, so the tuples can go.
    Py_DECREF(single);
    Py_DECREF(withValue);
}

std::string pythonNames(std::string message) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"minLength", "min_length"},
        {"maxOutlines", "max_outlines"},
        {"curveTolerance", "curve_tolerance"},
        {"tileSize", "tile_size"},
    };
    for (const auto& [from, to] : kNames) {
        // The search resumes behind the inserted text, so a replacement is not scanned again:
        // "minLength" at 0 becomes the 10 characters of "min_length" and the next search starts at
        // 10.
        for (size_t at = message.find(from); at != std::string::npos;
             at = message.find(from, at + to.size()))
            message.replace(at, from.size(), to);
    }
    return message;
}

void raiseImageError(const std::string& message) { raise(gImageError, message); }
void raiseOptionError(const std::string& message) { raise(gOptionError, message); }

void raiseStatus(Status status, const std::string& message) {
    const std::string text = pythonNames(message.empty() ? statusName(status) : message);
    // The cases need no break because raise does not return.
    switch (status) {
        case Status::InvalidOption: raise(gOptionError, text);
        case Status::InvalidImage: raise(gImageError, text);
        case Status::NothingTraced: raise(gNothingTraced, text);
        case Status::OutlineLimit: raise(gOutlineLimit, text);
        case Status::Cancelled: raise(gCancelled, text);
        case Status::OutOfMemory: raise(PyExc_MemoryError, text);
        case Status::Ok: break;
    }
    // Reached for Ok or a value outside the enumerators; the function is declared noreturn, so it
    // has to throw here too.
    raise(gError, text);
}

}  // namespace limn::python
