#!/usr/bin/env python3
"""Traces an image through limn's C API with nothing but ctypes (no C++ layout copied).

    python3 examples/ctypes_trace.py IMAGE [path/to/liblimn.so]
"""
import ctypes
import sys


class Region(ctypes.Structure):
    _fields_ = [("color", ctypes.c_uint32), ("is_frame", ctypes.c_int), ("parent", ctypes.c_int),
                ("depth", ctypes.c_int), ("hole_count", ctypes.c_size_t),
                ("holes", ctypes.POINTER(ctypes.c_int)), ("point_count", ctypes.c_size_t),
                ("points", ctypes.POINTER(ctypes.c_double)), ("start_x", ctypes.c_int),
                ("start_y", ctypes.c_int), ("step_count", ctypes.c_size_t),
                ("steps", ctypes.POINTER(ctypes.c_uint8)), ("area", ctypes.c_int64)]


def main():
    lib = ctypes.CDLL(sys.argv[2] if len(sys.argv) > 2 else "liblimn.so.0")
    lib.limn_load_image.restype = ctypes.POINTER(ctypes.c_uint8)
    lib.limn_load_image.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int),
                                    ctypes.POINTER(ctypes.c_int), ctypes.c_char_p, ctypes.c_size_t]
    lib.limn_trace_image.restype = ctypes.c_void_p
    lib.limn_trace_image.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_ssize_t,
                                     ctypes.c_int, ctypes.c_void_p]
    lib.limn_result_status.argtypes = [ctypes.c_void_p]
    lib.limn_result_message.restype = ctypes.c_char_p
    lib.limn_result_message.argtypes = [ctypes.c_void_p]
    lib.limn_result_count.restype = ctypes.c_size_t
    lib.limn_result_count.argtypes = [ctypes.c_void_p]
    lib.limn_result_region.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Region)]
    lib.limn_result_free.argtypes = [ctypes.c_void_p]
    lib.limn_free.argtypes = [ctypes.c_void_p]

    w, h = ctypes.c_int(), ctypes.c_int()
    err = ctypes.create_string_buffer(256)
    pixels = lib.limn_load_image(sys.argv[1].encode(), ctypes.byref(w), ctypes.byref(h), err, 256)
    if not pixels:
        sys.exit(err.value.decode())
    result = lib.limn_trace_image(pixels, w, h, 0, 0, None)  # RGBA8, default options
    lib.limn_free(pixels)
    if lib.limn_result_status(result) != 0:
        sys.exit(lib.limn_result_message(result).decode())
    regions = segments = 0
    for i in range(lib.limn_result_count(result)):
        r = Region()
        lib.limn_result_region(result, i, ctypes.byref(r))
        regions += not r.is_frame
        segments += (r.point_count - 1) // 3 if r.point_count >= 4 else 0
    print(f"{w.value} x {h.value}: {regions} regions, {segments} segments")
    lib.limn_result_free(result)


if __name__ == "__main__":
    main()
