/*
 * Encodes and decodes RGB frames through libspng, with the C file and the codec context held by
 * unique_ptr so that early returns release both. Each function runs its library calls as a chain
 * on one result code, where zero means success and the first error skips the rest. Failures come
 * back as text naming the path.
 */
#include "platform/host/cli/render/frames.h"

#include <spng.h>

#include <cstdio>
#include <memory>

namespace platform::host::render {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct ContextFree {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
};

std::string failed(const std::string& what, const std::string& path, int code) {
    return what + " " + path + ": " + spng_strerror(code);
}

}  // namespace

support::Expected<void, std::string> write_png(const std::string& path, const RgbFrame& image) {
    // Declared before the context, so the context is freed first, while the file it uses is still
    // open.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return support::unexpected("cannot create " + path);
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return support::unexpected(std::string("out of memory"));
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int r = spng_set_png_file(ctx.get(), file.get());
    if (r == 0) r = spng_set_ihdr(ctx.get(), &ihdr);
    if (r == 0) r = spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
    if (r == 0)
        r = spng_encode_image(ctx.get(), image.rgb.data(), image.rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    if (r != 0) return support::unexpected(failed("cannot write", path, r));
    // Buffered bytes may fail to reach the disk only now, and FileCloser discards the result of
    // fclose, so the flush is what reports it.
    if (std::fflush(file.get()) != 0) return support::unexpected("cannot write " + path);
    return {};
}

support::Expected<RgbFrame, std::string> read_png(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return support::unexpected("cannot open " + path);
    std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx) return support::unexpected(std::string("out of memory"));
    spng_ihdr ihdr{};
    int r = spng_set_png_file(ctx.get(), file.get());
    // Set before the header is read, so an image over 32768 pixels a side is refused before its
    // buffer is allocated.
    if (r == 0) r = spng_set_image_limits(ctx.get(), 1u << 15, 1u << 15);
    if (r == 0) r = spng_get_ihdr(ctx.get(), &ihdr);
    std::size_t size = 0;
    if (r == 0) r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size);
    if (r != 0) return support::unexpected(failed("cannot read", path, r));
    // The library gives the size: three bytes per pixel in RGB8, so 12 for a 2 x 2 image.
    RgbFrame image{ihdr.width, ihdr.height, std::vector<std::uint8_t>(size)};
    r = spng_decode_image(ctx.get(), image.rgb.data(), size, SPNG_FMT_RGB8, 0);
    if (r != 0) return support::unexpected(failed("cannot decode", path, r));
    return image;
}

}  // namespace platform::host::render
