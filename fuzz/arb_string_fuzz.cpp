// A string parameter's arbitrary-data callbacks on any bytes, through a small handle
// suite of our own: the first byte picks the flat form (unflatten) or the text form
// (scan). A value read back prints and flattens to forms that read back the same.

#include "fuzz/fuzz_check.h"
#include "platform/adobe/effect.h"
#include "src/lib/host.h"
#include "src/parameters/parameters.h"
#include "src/parameters/arb_string.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace adobe = platform::adobe;
using tarvelon_fuzz::check;
using tarvelon_plugin_base::ParamId;

// The definition behind adobe::Handle: the vector's storage is the memory a lock exposes, and its
// length is what handle_size reports.
struct adobe::HandleObject {
    std::vector<std::uint8_t> bytes;
};

namespace {

// Handles made and not yet disposed. The count carries over from one input to the next, so every
// run has to bring it back to 0.
int g_live = 0;

adobe::Handle new_handle(std::uint64_t size) {
    // Above 64 MiB (1u << 26 bytes) the answer is a null handle, given before the count goes up,
    // so a refused request leaves nothing to dispose.
    if (size > (1u << 26)) return nullptr;
    ++g_live;
    return new adobe::HandleObject{std::vector<std::uint8_t>(size)};
}
// The pointer leads into the vector's own storage, so unlocking has nothing to undo, but a resize
// may move the bytes and leave an earlier pointer dangling.
void* lock_handle(adobe::Handle h) { return h ? h->bytes.data() : nullptr; }
void unlock_handle(adobe::Handle) {}
void dispose_handle(adobe::Handle h) {
    // Only a real handle lowers the count, matching new_handle, which counts only the handles it
    // returns.
    if (h) --g_live;
    delete h;
}
std::uint64_t handle_size(adobe::Handle h) { return h ? h->bytes.size() : 0; }
adobe::Err resize_handle(std::uint64_t size, adobe::Handle* h) {
    (*h)->bytes.resize(size);
    return adobe::kErrNone;
}
const adobe::HandleSuite1 kHandles{new_handle, lock_handle, unlock_handle, dispose_handle, handle_size, resize_handle};

adobe::Err acquire(const char* name, std::int32_t version, const void** suite) {
    if (std::strcmp(name, adobe::kHandleSuite) != 0 || version != adobe::kHandleSuiteVersion) return adobe::kErrMissingSuite;
    *suite = &kHandles;
    return adobe::kErrNone;
}
adobe::Err release(const char*, std::int32_t) { return adobe::kErrNone; }
adobe::BasicSuite g_basic{acquire, release};

// Sets only the id and the function; the caller must fill the member of u that belongs to f before
// passing it to call.
adobe::ArbParamsExtra extra(adobe::ArbFunction f) {
    adobe::ArbParamsExtra ex{};
    // The id field is 16 bits wide, so only the low half of the storage id goes in: 0x12345 would
    // become 0x2345.
    ex.id = static_cast<std::int16_t>(tarvelon_adobe::parameters::storage_id(ParamId::ProjectPath) & 0xFFFF);
    ex.which_function = f;
    return ex;
}

adobe::Err call(adobe::ArbParamsExtra& ex) { return tarvelon_adobe::parameters::arb_param_callback(&ex, ParamId::ProjectPath); }

// Asks for the size first, then flattens into a buffer of exactly that size. The handle stays the
// caller's to dispose.
std::vector<std::uint8_t> flat_of(adobe::Handle h) {
    std::uint32_t size = 0;
    auto ex = extra(adobe::ArbFunction::FlatSize);
    ex.u.flat_size_func.arb_h = h;
    ex.u.flat_size_func.flat_data_size = &size;
    check(call(ex) == adobe::kErrNone, "flat size of a held value failed");
    std::vector<std::uint8_t> out(size);
    ex = extra(adobe::ArbFunction::Flatten);
    ex.u.flatten_func.arb_h = h;
    ex.u.flatten_func.buf_size = size;
    ex.u.flatten_func.flat_data = out.data();
    check(call(ex) == adobe::kErrNone, "flatten of a held value failed");
    return out;
}

std::string print_of(adobe::Handle h) {
    std::uint32_t size = 0;
    auto ex = extra(adobe::ArbFunction::PrintSize);
    ex.u.print_size_func.arb_h = h;
    ex.u.print_size_func.print_size = &size;
    check(call(ex) == adobe::kErrNone, "print size of a held value failed");
    // Filled with 'x' so that a zero in the last place can only have come from the callback; a
    // zeroed buffer would pass the check below untouched.
    std::vector<char> buf(size, 'x');
    ex = extra(adobe::ArbFunction::Print);
    ex.u.print_func.arb_h = h;
    ex.u.print_func.print_size = size;
    ex.u.print_func.print_buffer = buf.data();
    check(call(ex) == adobe::kErrNone, "print of a held value failed");
    check(size > 0 && buf[size - 1] == '\0', "print did not fill its size");
    // The size counts the terminator, so "abc" prints with size 4 and gives back 3 characters.
    return std::string(buf.data(), size - 1);
}

// A handle returned here belongs to the caller, who must dispose it; null means the text was
// refused.
adobe::Handle scan(const std::string& text) {
    adobe::Handle h = nullptr;
    auto ex = extra(adobe::ArbFunction::Scan);
    ex.u.scan_func.buf = text.c_str();
    // The terminating zero from c_str is counted too: "abc" is handed over as 4 bytes.
    ex.u.scan_func.bytes_to_scan = static_cast<std::uint32_t>(text.size() + 1);
    ex.u.scan_func.arb_ph = &h;
    const adobe::Err e = call(ex);
    check((e == adobe::kErrNone) == (h != nullptr), "scan answered success without a value, or the reverse");
    return h;
}

// Goes through the callback instead of calling dispose_handle, so the parameter code's own release
// is what lowers g_live.
void dispose(adobe::Handle h) {
    auto ex = extra(adobe::ArbFunction::Dispose);
    ex.u.dispose_func.arb_h = h;
    check(call(ex) == adobe::kErrNone, "dispose failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Stands before the first callback and lasts until the return, past the last dispose.
    tarvelon_adobe::BasicSuiteScope scope(&g_basic);
    adobe::Handle h = nullptr;
    if (data[0] % 2 == 0) {
        auto ex = extra(adobe::ArbFunction::Unflatten);
        ex.u.unflatten_func.buf_size = static_cast<std::uint32_t>(size - 1);
        ex.u.unflatten_func.flat_data = data + 1;
        ex.u.unflatten_func.arb_ph = &h;
        const adobe::Err e = call(ex);
        check((e == adobe::kErrNone) == (h != nullptr), "unflatten answered success without a value, or the reverse");
        if (h) {
            const auto flat = flat_of(h);
            // The flat form may be shorter than the input, and only its own length is compared.
            // The length test comes first, so memcmp stays within the input.
            check(flat.size() <= size - 1 && std::memcmp(flat.data(), data + 1, flat.size()) == 0,
                  "the flat form does not read back to its own bytes");
        }
    } else {
        h = scan(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    if (h) {
        adobe::Handle again = scan(print_of(h));
        check(again != nullptr, "a printed value does not scan");
        check(flat_of(again) == flat_of(h), "a printed value scans to another text");
        dispose(again);
        dispose(h);
    }
    // Also reached when the input was refused, so a failed call that keeps a handle is caught as
    // well.
    check(g_live == 0, "a handle was left alive");
    return 0;
}
