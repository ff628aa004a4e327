// Build tool: packs JSON lens profiles into the compressed set format the database
// reads (gzip around one CBOR array of [key, value] pairs, ["__version", V] first) and
// writes it as a C++ source holding the bytes.
//
// Usage: pack_lens_set <output.cpp> <version> <source folder> <relative path>...

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

void head(Bytes& out, std::uint8_t major, std::uint64_t n) {
    const auto m = static_cast<std::uint8_t>(major << 5);
    auto be = [&](int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    };
    if (n < 24) {
        out.push_back(static_cast<std::uint8_t>(m | n));
    } else if (n <= 0xFF) {
        out.push_back(m | 24);
        be(1);
    } else if (n <= 0xFFFF) {
        out.push_back(m | 25);
        be(2);
    } else if (n <= 0xFFFFFFFF) {
        out.push_back(m | 26);
        be(4);
    } else {
        out.push_back(m | 27);
        be(8);
    }
}

// The half-precision pattern of `v` when it holds `v` exactly.
bool as_half(double v, std::uint16_t& bits) {
    if (v == 0.0) {
        bits = std::signbit(v) ? 0x8000 : 0;
        return true;
    }
    if (!std::isfinite(v)) return false;
    int e = 0;
    const double m = std::frexp(std::fabs(v), &e);  // v = m * 2^e, 0.5 <= m < 1
    const std::uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    if (e >= -13 && e <= 16) {  // normal halves: 2^-14 <= |v| < 65536
        const double frac = std::ldexp(m, 11);  // 1024 <= frac < 2048
        if (frac != std::floor(frac)) return false;
        bits = static_cast<std::uint16_t>(sign | ((e + 14) << 10) | (static_cast<int>(frac) - 1024));
        return true;
    }
    const double sub = std::ldexp(std::fabs(v), 24);  // subnormals count 2^-24 steps
    if (sub < 1024 && sub == std::floor(sub)) {
        bits = static_cast<std::uint16_t>(sign | static_cast<int>(sub));
        return true;
    }
    return false;
}

// Numbers in the smallest form that holds them exactly, as the set format asks.
void encode(Bytes& out, const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: out.push_back(0xF6); break;
    case Json::value_t::boolean: out.push_back(j.get<bool>() ? 0xF5 : 0xF4); break;
    case Json::value_t::number_unsigned: head(out, 0, j.get<std::uint64_t>()); break;
    case Json::value_t::number_integer: {
        const auto v = j.get<std::int64_t>();
        if (v >= 0) {
            head(out, 0, static_cast<std::uint64_t>(v));
        } else {
            head(out, 1, static_cast<std::uint64_t>(-1 - v));
        }
        break;
    }
    case Json::value_t::number_float: {
        const double v = j.get<double>();
        std::uint16_t half = 0;
        const auto single = static_cast<float>(v);
        if (as_half(v, half)) {
            out.push_back(0xF9);
            out.push_back(static_cast<std::uint8_t>(half >> 8));
            out.push_back(static_cast<std::uint8_t>(half));
        } else if (static_cast<double>(single) == v) {
            std::uint32_t b = 0;
            std::memcpy(&b, &single, 4);
            out.push_back(0xFA);
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
        } else {
            std::uint64_t b = 0;
            std::memcpy(&b, &v, 8);
            out.push_back(0xFB);
            for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(b >> (8 * i)));
        }
        break;
    }
    case Json::value_t::string: {
        const auto& s = j.get_ref<const std::string&>();
        head(out, 3, s.size());
        out.insert(out.end(), s.begin(), s.end());
        break;
    }
    case Json::value_t::array:
        head(out, 4, j.size());
        for (const auto& e : j) encode(out, e);  // our own files: depth is small
        break;
    case Json::value_t::object:
        head(out, 5, j.size());
        for (auto it = j.begin(); it != j.end(); ++it) {
            encode(out, Json(it.key()));
            encode(out, it.value());
        }
        break;
    default: throw std::runtime_error("unsupported JSON value");
    }
}

Bytes gzip(const Bytes& in) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    Bytes out(deflateBound(&z, static_cast<uLong>(in.size())) + 64);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: pack_lens_set <output.cpp> <version> <source folder> <relative path>...\n";
        return 2;
    }
    try {
        Json set = Json::array();
        set.push_back(Json::array({"__version", std::stoull(argv[2])}));
        for (int i = 4; i < argc; ++i) {
            std::ifstream f(std::string(argv[3]) + "/" + argv[i], std::ios::binary);
            if (!f) throw std::runtime_error(std::string("cannot read ") + argv[i]);
            std::stringstream text;
            text << f.rdbuf();
            set.push_back(Json::array({argv[i], Json::parse(text.str())}));
        }
        Bytes cbor;
        encode(cbor, set);
        const Bytes packed = gzip(cbor);

        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << "// Generated by pack_lens_set from src/core/lens_profiles; do not edit.\n"
               "#include \"src/core/lens_profiles/builtin_lens_set.h\"\n\n"
               "namespace tarvelon_core::detail {\nnamespace {\nconstexpr std::uint8_t kSet[] = {";
        for (std::size_t i = 0; i < packed.size(); ++i) {
            out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(packed[i]) << ",";
        }
        out << "\n};\n}  // namespace\n\nstd::span<const std::uint8_t> builtin_lens_set() { return kSet; }\n\n"
               "}  // namespace tarvelon_core::detail\n";
        if (!out) throw std::runtime_error("cannot write the output");
    } catch (const std::exception& e) {
        std::cerr << "pack_lens_set: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
