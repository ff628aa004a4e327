#pragma once
// The member records of the file-metadata record: IMU samples, vectors, quaternions,
// the camera identity, lens parameters, camera stabilisation samples with their
// splines, mesh-correction entries, and JSON values. Each has one writer, which emits
// every field in its fixed order, and one reader, which takes the value's head (tags
// not yet skipped) and follows the record-map rules of record_reader.h.

#include "src/core/file_metadata/record_reader.h"
#include "src/core/gyro_source/gyro_file_data.h"

#include "support/cbor.h"
#include "support/json.h"

namespace tarvelon_core::file_metadata {

using support::cbor::Writer;
using gyro_source::CameraStabData;
using gyro_source::CatmullRom;
using gyro_source::LensParams;
using gyro_source::MeshCorrection;
using gyro_source::Vec3;

// Writers append to the record's buffer and throw only std::bad_alloc.
void write_imu_data(Writer& w, const motion_meta::IMUData& s);
void write_vector(Writer& w, const Vec3& v);  // [x, y, z]
void write_quaternion(Writer& w, const Eigen::Quaterniond& q);  // [i, j, k, w]
void write_camera_identifier(Writer& w, const CameraIdentifier& id);
void write_lens_params(Writer& w, const LensParams& p);
void write_camera_stab_data(Writer& w, const CameraStabData& s);
void write_spline(Writer& w, const CatmullRom& s);
void write_mesh_correction(Writer& w, const MeshCorrection& m);
// Any depth, without recursion. Integers keep their kind (unsigned, negative), reals
// are floats; a binary value (never made by the JSON reader) goes as an array of its
// bytes, a discarded one as null.
void write_json(Writer& w, const support::json::Value& v);

ReadResult<motion_meta::IMUData> read_imu_data(RecordReader& r, Head h);
ReadResult<Vec3> read_vector(RecordReader& r, Head h);
ReadResult<Eigen::Quaterniond> read_quaternion(RecordReader& r, Head h);  // as stored, not normalised
ReadResult<CameraIdentifier> read_camera_identifier(RecordReader& r, Head h);
ReadResult<LensParams> read_lens_params(RecordReader& r, Head h);
ReadResult<CameraStabData> read_camera_stab_data(RecordReader& r, Head h);
ReadResult<CatmullRom> read_spline(RecordReader& r, Head h);
ReadResult<MeshCorrection> read_mesh_correction(RecordReader& r, Head h);
// Any item as a JSON value, without recursion; each array and map takes a level. Tags
// are looked through, except that tag 2 or 3 over a byte string is a bignum integer;
// a byte string becomes an array of its bytes; a NaN or infinity becomes null.
ReadResult<support::json::Value> read_json(RecordReader& r, Head h);

}  // namespace tarvelon_core::file_metadata
