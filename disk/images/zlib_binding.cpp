/*
 * Hands out one shared table of zlib's functions, linked in or looked up at run time; in the
 * second case callers must be ready for null.
 */
#include "zlib_binding.hpp"

#include <type_traits>

#if !M65_ZLIB_LINKED
#include <dlfcn.h>
#endif

namespace m65::disk {

const Zlib* zlib() {
#if M65_ZLIB_LINKED
    static const Zlib linked{::inflateInit2_, ::inflate, ::inflateEnd, ::deflateInit2_, ::deflate, ::deflateEnd,
                             ::deflateBound};
    return &linked;
#else
    // Loaded once, by the first thread that asks; never given back.
    static const Zlib* const loaded = []() -> const Zlib* {
        void* library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        // Static, because its address outlives the lambda.
        static Zlib functions;
        // The cast takes its type from the member passed in, so each pointer keeps its own
        // signature.
        const auto find = [library](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            return function != nullptr;
        };
        // The chain stops at the first name not found; null then keeps callers off a half-filled
        // table.
        const bool all = find(functions.inflateInit2_, "inflateInit2_") && find(functions.inflate, "inflate") &&
                         find(functions.inflateEnd, "inflateEnd") && find(functions.deflateInit2_, "deflateInit2_") &&
                         find(functions.deflate, "deflate") && find(functions.deflateEnd, "deflateEnd") &&
                         find(functions.deflateBound, "deflateBound");
        return all ? &functions : nullptr;
    }();
    return loaded;
#endif
}

} // namespace m65::disk
