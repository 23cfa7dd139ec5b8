// The module's exception types and the translation of library statuses into them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "limn/limn.hpp"

namespace limn::python {

// Creates limn.Error and its subclasses in |m|; called once at import.
void registerErrors(pybind11::module_& m);

// Throws the Python exception of a failed status (status != Ok) with |message|.
[[noreturn]] void raiseStatus(Status status, const std::string& message);

// Throws limn.ImageError / limn.OptionError (both also ValueError) with |message|.
[[noreturn]] void raiseImageError(const std::string& message);
[[noreturn]] void raiseOptionError(const std::string& message);

// The library's text with its option names as Python spells them ("minLength" -> "min_length").
std::string pythonNames(std::string message);

}  // namespace limn::python
