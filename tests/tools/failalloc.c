/* An LD_PRELOAD shim that makes every allocation after the N-th fail, for fault-injection runs
 * of the command line: LIMN_FAIL_AFTER=N makes malloc, calloc, realloc, aligned_alloc,
 * posix_memalign and memalign return failure from allocation N + 1 on (counted from the
 * process's start); without it nothing fails. LIMN_COUNT_FILE=PATH writes the number of
 * allocations made to PATH at exit, to find the range of N that covers a whole run.
 *
 * Build: cc -shared -fPIC -O2 -o failalloc.so failalloc.c -ldl (not with the sanitizers,
 * which replace the allocator themselves). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_long g_count;
static long g_limit = -2; /* -2: not read yet, -1: no limit */

static int allowed(void) {
    if (g_limit == -2) {
        const char* v = getenv("LIMN_FAIL_AFTER");
        g_limit = v ? atol(v) : -1;
    }
    const long n = atomic_fetch_add(&g_count, 1) + 1;
    if (g_limit >= 0 && n > g_limit) {
        errno = ENOMEM;
        return 0;
    }
    return 1;
}

void* malloc(size_t n) { return allowed() ? __libc_malloc(n) : NULL; }
void* calloc(size_t a, size_t b) { return allowed() ? __libc_calloc(a, b) : NULL; }
void* realloc(void* p, size_t n) { return allowed() ? __libc_realloc(p, n) : NULL; }
void* memalign(size_t a, size_t n) { return allowed() ? __libc_memalign(a, n) : NULL; }
void* aligned_alloc(size_t a, size_t n) { return allowed() ? __libc_memalign(a, n) : NULL; }
int posix_memalign(void** out, size_t a, size_t n) {
    if (!allowed()) return ENOMEM;
    void* p = __libc_memalign(a, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

__attribute__((destructor)) static void report(void) {
    const char* path = getenv("LIMN_COUNT_FILE");
    if (!path) return;
    FILE* f = fopen(path, "w");
    if (!f) return;
    fprintf(f, "%ld\n", (long)atomic_load(&g_count));
    fclose(f);
}
