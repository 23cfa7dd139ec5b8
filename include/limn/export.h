/* Symbol visibility of liblimn: the library is built with hidden visibility, and only what its
 * public headers mark LIMN_API is exported. */
#ifndef LIMN_EXPORT_H
#define LIMN_EXPORT_H

#if defined(_WIN32)
#define LIMN_API
#else
#define LIMN_API __attribute__((visibility("default")))
#endif

#endif
