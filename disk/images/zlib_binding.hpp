#pragma once

// zlib's functions as the containers call them. On Windows the library is
// linked in; elsewhere it is loaded the first time that a gzip file or a zip
// archive needs it, so that a run that reads none (listing a source, most
// of all) pays nothing for it at start-up.

#include <zlib.h>

namespace m65::disk {

struct Zlib {
    int (*inflateInit2_)(z_streamp, int, const char*, int);
    int (*inflate)(z_streamp, int);
    int (*inflateEnd)(z_streamp);
    int (*deflateInit2_)(z_streamp, int, int, int, int, int, const char*, int);
    int (*deflate)(z_streamp, int);
    int (*deflateEnd)(z_streamp);
    uLong (*deflateBound)(z_streamp, uLong);
};

// The functions, or nothing where the library cannot be had.
const Zlib* zlib();

} // namespace m65::disk
