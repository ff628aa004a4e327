#pragma once
// The OpenCL C++ binding as this module uses it: OpenCL 1.2 (what the real platform
// offers), no exceptions (every call's status is checked where it is made), and the
// error value the module's OpenCL operations return.

#define CL_HPP_TARGET_OPENCL_VERSION 120
#define CL_HPP_MINIMUM_OPENCL_VERSION 120
#include <CL/opencl.hpp>

#include <string>
#include <string_view>

namespace tarvelon_core::gpu {

// A failed OpenCL operation: the call's status (CL_SUCCESS for failures of our own, such
// as a missing device) and what failed.
struct OpenClError {
    cl_int code = CL_SUCCESS;
    std::string text;
    bool operator==(const OpenClError&) const = default;
};

// The status's name, such as "CL_INVALID_VALUE"; "CL_ERROR" for a value without one.
std::string_view cl_status_name(cl_int code) noexcept;

// "<what>: CL_OUT_OF_RESOURCES (-5)".
OpenClError cl_failure(std::string_view what, cl_int code);

// The log and error form: the text, which names the status where there is one.
inline const std::string& describe(const OpenClError& e) { return e.text; }

}  // namespace tarvelon_core::gpu
