/*
 * Models Metal objects as one reference-counted struct whose kind decides which fields matter.
 * Creation goes through make, which counts the object as alive, and release deletes it when the
 * last reference goes. Descriptors collect texture fields that new_texture_with_descriptor copies
 * into a texture over a buffer. Such a texture holds a reference to the buffer and has no bytes of
 * its own, while new_texture allocates its storage. The three process-wide counters are atomics,
 * so they need no lock.
 */
#include "platform/apple/metal.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace platform::apple::metal {

struct Object {
    enum class Kind { Device, Queue, Buffer, Texture, Descriptor };
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    // Starts with the creator's reference, which retains does not count.
    std::atomic<std::int64_t> refs{1};
    std::uint64_t alignment = 0;     // device
    ObjectRef device = nullptr;      // queue: not owned
    std::vector<std::uint8_t> bytes;  // buffer, or a texture's own storage
    ObjectRef buffer = nullptr;      // texture over a buffer: one reference held
    std::uint64_t offset = 0;
    std::uint64_t row_bytes = 0;
    standin::TextureFields texture;
};

namespace {

std::atomic<std::uint64_t> g_retains{0};
std::atomic<std::uint64_t> g_releases{0};
std::atomic<std::int64_t> g_alive{0};

ObjectRef make(Object::Kind k) {
    ++g_alive;
    return new Object(k);
}

}  // namespace

ObjectRef texture_descriptor_new() { return make(Object::Kind::Descriptor); }
void set_width(ObjectRef d, std::uint64_t v) { if (d) d->texture.width = v; }
void set_height(ObjectRef d, std::uint64_t v) { if (d) d->texture.height = v; }
void set_depth(ObjectRef d, std::uint64_t v) { if (d) d->texture.depth = v; }
void set_texture_type(ObjectRef d, std::uint64_t v) { if (d) d->texture.texture_type = v; }
void set_pixel_format(ObjectRef d, std::uint64_t v) { if (d) d->texture.pixel_format = v; }
void set_storage_mode(ObjectRef d, std::uint64_t v) { if (d) d->texture.storage_mode = v; }
void set_usage(ObjectRef d, std::uint64_t v) { if (d) d->texture.usage = v; }

ObjectRef new_texture_with_descriptor(ObjectRef buffer, ObjectRef descriptor, std::uint64_t offset,
                                      std::uint64_t bytes_per_row) {
    if (!buffer || !descriptor || buffer->kind != Object::Kind::Buffer) return nullptr;
    const auto& f = descriptor->texture;
    // The stand-in asks for whole rows, the last one too.
    if (offset > buffer->bytes.size()) return nullptr;
    // Dividing avoids overflow in rows times height, and the offset check above keeps the
    // subtraction from wrapping. A 1024-byte buffer at offset 256 with height 3 allows up to 768 /
    // 3 = 256 bytes per row.
    if (f.height != 0 && bytes_per_row > (buffer->bytes.size() - offset) / f.height) return nullptr;
    ObjectRef t = make(Object::Kind::Texture);
    // A copy, so the descriptor can be changed or released afterwards.
    t->texture = f;
    t->buffer = retain(buffer);
    t->offset = offset;
    t->row_bytes = bytes_per_row;
    return t;
}

std::uint64_t minimum_linear_texture_alignment(ObjectRef device, std::uint64_t) {
    return device ? device->alignment : 0;
}

std::span<std::uint8_t> buffer_contents(ObjectRef buffer) {
    if (!buffer || buffer->kind != Object::Kind::Buffer) return {};
    return buffer->bytes;
}

ObjectRef device_of(ObjectRef queue) { return queue ? queue->device : nullptr; }

ObjectRef retain(ObjectRef o) {
    if (!o) return o;
    ++g_retains;
    ++o->refs;
    return o;
}

void release(ObjectRef o) {
    if (!o) return;
    ++g_releases;
    // The decrement yields the new count atomically, so just one caller sees zero and deletes. A
    // texture's buffer is released through the same function, which counts it and so balances the
    // retain made at creation.
    if (--o->refs == 0) {
        if (o->buffer) release(o->buffer);
        --g_alive;
        delete o;
    }
}

namespace standin {

ObjectRef new_device(std::uint64_t alignment) {
    ObjectRef d = make(Object::Kind::Device);
    d->alignment = alignment;
    return d;
}
ObjectRef new_command_queue(ObjectRef device) {
    ObjectRef q = make(Object::Kind::Queue);
    // Stored without a retain, so the device must outlive any use of device_of's result.
    q->device = device;
    return q;
}
ObjectRef new_buffer(ObjectRef, std::uint64_t length) {
    ObjectRef b = make(Object::Kind::Buffer);
    b->bytes.assign(length, 0);
    return b;
}
ObjectRef new_texture(ObjectRef, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    ObjectRef t = make(Object::Kind::Texture);
    t->texture.width = width;
    t->texture.height = height;
    t->texture.depth = 1;
    t->texture.texture_type = kTextureType2D;
    t->row_bytes = width * bytes_per_pixel;
    t->bytes.assign(t->row_bytes * height, 0);
    return t;
}
// A texture over a buffer gives a view into the buffer from its offset: 256 bytes per row and
// height 3 give 768 bytes, which the creation check has shown to fit. Other kinds give their own
// bytes, empty for a device, queue or descriptor.
std::span<std::uint8_t> contents(ObjectRef o) {
    if (!o) return {};
    if (o->kind == Object::Kind::Texture && o->buffer) {
        return std::span<std::uint8_t>(o->buffer->bytes).subspan(o->offset, o->row_bytes * o->texture.height);
    }
    return o->bytes;
}
std::uint64_t bytes_per_row(ObjectRef t) { return t ? t->row_bytes : 0; }
TextureFields fields(ObjectRef o) { return o ? o->texture : TextureFields{}; }
std::int64_t reference_count(ObjectRef o) { return o ? o->refs.load() : 0; }
Counters counters() { return {g_retains.load(), g_releases.load(), g_alive.load()}; }

}  // namespace standin

}  // namespace platform::apple::metal
