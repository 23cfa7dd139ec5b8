// Keyword options of the Python functions, read into the library's option structs with the
// library's names (as Python spells them), defaults and range checks.
#pragma once

#include <pybind11/pybind11.h>

#include "io/Formats.h"
#include "limn/limn.hpp"

namespace limn::python {

// Reads trace options (tolerance, min_length, max_outlines, curve_tolerance, speckle,
// geometry, fit, background, threads, previews) from |kwargs| into |out| and checks them with
// limn::validate. Raises limn.OptionError (a ValueError) naming the first bad option, or
// TypeError for an unknown name or a value of the wrong kind.
void readTraceOptions(const pybind11::dict& kwargs, Options& out);

// The defaults of every trace option, keyed by its Python name.
pybind11::dict traceDefaults();

// Reads the options of the writer |writerName| ("svg", "json") from |kwargs|.
io::WriterOptions readWriterOptions(const char* writerName, const pybind11::dict& kwargs);

// Python name of a geometry ("exact", "pixel-centres").
const char* geometryName(Geometry geometry);

}  // namespace limn::python
