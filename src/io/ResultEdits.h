// Edits of a traced result before it is written: transparent areas (the regions of one key
// colour that the transparent pixels were given before the trace) removed, so that every writer
// leaves them unpainted; and the colours of the records snapped to a palette.
#pragma once

#include <cstdint>
#include <span>

#include "limn/limn.hpp"

namespace limn::io {

// A copy of |result| without its region records of colour |key| (0xRRGGBB), or within
// |maxDistance| of it in every channel (a region may carry the mean of the pixels it joined),
// and without the frames of holes in them (frames carry the colour of the region around them). What was
// nested in a removed record moves up to the nearest record kept; records at the top have
// parent -1. Write the copy with SvgOptions::backgroundRect off: there is no canvas colour.
// May throw std::bad_alloc.
Result withoutColor(const Result& result, std::uint32_t key, int maxDistance = 0);

// A copy of |result| with every record's colour replaced by the nearest colour of |palette|
// (0xRRGGBB; an empty palette changes nothing), so that the picture has only colours of the
// palette. May throw std::bad_alloc.
Result snappedToPalette(const Result& result, std::span<const std::uint32_t> palette);

}  // namespace limn::io
