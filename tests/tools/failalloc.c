/* An LD_PRELOAD shim that makes every allocation after the N-th fail, for fault-injection runs
 * of the command line: LIMN_FAIL_AFTER=N makes malloc, calloc, realloc, aligned_alloc,
 * posix_memalign and memalign return failure from allocation N + 1 on, counted from the entry
 * of main() (what the C++ runtime and the libraries allocate while the process starts, before
 * any of the program's code runs, is neither counted nor failed); without it nothing fails. LIMN_COUNT_FILE=PATH writes the number of
 * allocations made to PATH at exit, to find the range of N that covers a whole run.
 *
 * Build: cc -shared -fPIC -O2 -o failalloc.so failalloc.c -ldl (not with the sanitizers,
 * which replace the allocator themselves). */
#define _GNU_SOURCE
#include <dlfcn.h>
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
static atomic_int g_armed;
static long g_limit = -2; /* -2: not read yet, -1: no limit */

typedef int (*main_fn)(int, char**, char**);
static main_fn g_main;

static int counted_main(int argc, char** argv, char** env) {
    atomic_store(&g_armed, 1);
    return g_main(argc, argv, env);
}

/* Counting starts when main() does: the start routine is handed a main that arms it. */
int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
    typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void),
                            void (*)(void), void*);
    start_fn real = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
    g_main = main;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

static int allowed(void) {
    if (!atomic_load(&g_armed)) return 1;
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
