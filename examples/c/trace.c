/* Traces an image with limn's C API and prints every field of every record.
 *     trace IMAGE [TOLERANCE]
 * Build: cc trace.c $(pkg-config --cflags --libs limn) */
#include <stdio.h>
#include <stdlib.h>

#include <limn/limn_c.h>

/* Loads the image into a pixel buffer, traces that into a result object, and prints one line per
   record, then the totals. Returns 2 without an image argument and 1 when loading or tracing
   fails, with the library's message on standard error. */
int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s IMAGE [TOLERANCE]\n", argv[0]);
        return 2;
    }
    char error[256];
    int width = 0, height = 0;
    uint8_t* pixels = limn_load_image(argv[1], &width, &height, error, sizeof error);
    if (!pixels) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    limn_options options;
    /* Fills in the options first, so that the optional argument replaces only the tolerance; atoi
       turns text that is not a number into 0. */
    limn_options_init(&options);
    if (argc > 2) options.tolerance = atoi(argv[2]);
    limn_result* result = limn_trace_image(pixels, width, height, 0, LIMN_RGBA8, &options);
    limn_free(pixels);
    if (limn_result_status(result) != LIMN_STATUS_OK) {
        /* The message is read from the result, so it is printed before the result is freed. */
        fprintf(stderr, "%s\n", limn_result_message(result));
        limn_result_free(result);
        return 1;
    }
    size_t segments = 0;
    for (size_t i = 0; i < limn_result_count(result); ++i) {
        limn_region r;
        limn_result_region(result, i, &r);
        printf("record %zu: %s #%06x parent %d depth %d holes %zu steps %zu from (%d, %d) "
               "area %lld points %zu",
               i, r.is_frame ? "frame" : "region", (unsigned)r.color, r.parent, r.depth,
               r.hole_count, r.step_count, r.start_x, r.start_y, (long long)r.area,
               r.point_count);
        if (r.point_count > 0) printf(" first (%.2f, %.2f)", r.points[0], r.points[1]);
        printf("\n");
        /* A closed curve of n cubic segments has 3n + 1 points, so 13 points count as 4; the guard
           also keeps the unsigned subtraction from wrapping at 0 points. */
        if (r.point_count >= 4) segments += (r.point_count - 1) / 3;
    }
    printf("%zu records, %zu segments, %d x %d pixels, limn %s\n", limn_result_count(result),
           segments, limn_result_width(result), limn_result_height(result), limn_version());
    limn_result_free(result);
    return 0;
}
