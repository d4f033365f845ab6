// The raster core's error codes, their messages, and the chaining of error records onto the
// calling thread's error information.
#pragma once

#include "platform/win/winbase.h"

// X(name, code, message), in code order.
#define TOVI_RASTER_ERRORS(X)                                                                                     \
    X(RASTER_E_STATISTICS_FAILED, 0x80041013u, L"The statistics of the raster could not be computed.")          \
    X(RASTER_E_STATISTICS_INCOMPLETE, 0x80041014u, L"The statistics of the raster could not be completed.")     \
    X(RASTER_E_DELETE_FAILED, 0x8004101Bu, L"The raster dataset could not be deleted.")                         \
    X(RASTER_E_READ_CANCELLED, 0x80041026u, L"The read was cancelled.")                                          \
    X(RASTER_E_USING_STORED_DESCRIPTION, 0x80041032u,                                                            \
      L"The input cannot be used; the stored description of the output stands in for it.")                      \
    X(RASTER_E_ITEM_CANNOT_OPEN, 0x80041033u, L"A raster item of the catalog cannot be opened.")                \
    X(RASTER_E_READ_ONLY, 0x80041051u, L"The table cannot be changed.")                                          \
    X(TOVI_E_WORKSPACE_NOT_FOUND, 0x80041101u, L"The folder does not exist or cannot be read.")                \
    X(TOVI_E_DATASET_NOT_FOUND, 0x80041102u, L"No readable raster of that name is in the workspace.")         \
    X(TOVI_E_UNSUPPORTED_RASTER, 0x80041103u, L"The file cannot be read as a raster.")                         \
    X(TOVI_E_DATASET_EXISTS, 0x80041104u, L"A raster of that name exists already.")                            \
    X(TOVI_E_FRAME_UNSUPPORTED, 0x80041105u, L"The raster cannot be delivered on the frame asked for.")        \
    X(TOVI_E_WRITE_FAILED, 0x80041106u, L"The raster data could not be written.")                              \
    X(TOVI_E_CHAIN_LEADS_BACK, 0x80041107u, L"The function chain leads back to a dataset it is part of.")     \
    X(RASTER_E_BAND_OUT_OF_RANGE, 0x80043001u, L"A band index lies outside the bands of the input.")            \
    X(RASTER_E_BAND_NOT_FOUND, 0x80043004u, L"A band the function needs was not found in the input.")          \
    X(RASTER_E_BAND_COUNT_MISMATCH, 0x80043005u, L"The inputs do not have the same number of bands.")           \
    X(RASTER_E_INPUT_TOO_LARGE, 0x80043006u, L"The input is larger than the function allows.")                  \
    X(RASTER_E_CREATE_FOLDER_FAILED, 0x80043007u, L"The folder could not be created.")                          \
    X(RASTER_E_NO_SPATIAL_REFERENCE, 0x80043008u, L"The input has no spatial reference.")                       \
    X(RASTER_E_BAND_COUNT_UNSUPPORTED, 0x80043009u, L"The input must have one or three bands.")                 \
    X(RASTER_E_PIXEL_TYPE_NOT_U8, 0x8004300Au, L"The input must have unsigned 8-bit pixels.")                   \
    X(RASTER_E_NO_CLASSIFIER_DEFINITION, 0x8004300Bu, L"No classifier definition was given.")                    \
    X(RASTER_E_CLASSIFIER_DEFINITION_REFUSED, 0x8004300Cu, L"The classifier definition cannot be read.")        \
    X(RASTER_E_CLASSIFIER_BAND_MISMATCH, 0x8004300Du, L"The input bands do not fit the classifier definition.")     \
    X(RASTER_E_INPUT_NOT_SEGMENTED, 0x8004300Eu, L"The classifier definition needs a segmented input.")          \
    X(RASTER_E_MODULE_NOT_USABLE, 0x80043010u, L"The script module cannot be used.")                           \
    X(RASTER_E_SCRIPT_PARAMETER_INFO, 0x80043013u, L"The script did not describe its parameters.")             \
    X(RASTER_E_SCRIPT_OPTIONS, 0x80043016u, L"The script did not give its options.")                            \
    X(RASTER_E_SCRIPT_SCALAR_ARGUMENTS, 0x80043019u, L"The scalar arguments of the script are not complete.")  \
    X(RASTER_E_BAND_MISSING, 0x8004301Au, L"A band of the band list is missing from the input.")                \
    X(RASTER_E_SCRIPT_ATTRIBUTES, 0x8004301Du, L"The script did not give its attributes.")                      \
    X(RASTER_E_SCRIPT_PREPARE_RASTERS, 0x8004301Eu, L"The raster arguments of the script could not be prepared.") \
    X(RASTER_E_SCRIPT_RASTER_ARGUMENT, 0x8004301Fu, L"A raster argument of the script cannot be opened.")       \
    X(RASTER_E_SCRIPT_RASTER_INFO, 0x80043020u, L"The script did not describe its output.")                     \
    X(RASTER_E_SCRIPT_UPDATE_PIXELS, 0x80043024u, L"The script failed to compute the pixels.")                  \
    X(RASTER_E_UNIT_TARGET_UNSUPPORTED, 0x8004302Au, L"The unit to convert to does not fit the unit converted from.") \
    X(RASTER_E_UNIT_SOURCE_UNSUPPORTED, 0x8004302Bu, L"The unit to convert from is not known.")                \
    X(RASTER_E_UNIT_LENGTH_UNSUPPORTED, 0x8004302Cu, L"This length unit cannot be converted.")                  \
    X(RASTER_E_SCRIPT_KEY_METADATA, 0x8004302Eu, L"The script failed to give the key properties.")              \
    X(RASTER_E_PARAMETER_REQUIRED, 0x80043038u, L"A required parameter has no value.")                         \
    X(RASTER_E_SCRIPT_SELECT_INPUTS, 0x8004303Cu, L"The script failed to select the inputs of a block.")       \
    X(RASTER_E_SHAPE_TYPE_UNSUPPORTED, 0x8004303Fu, L"The features must be points, multipoints or lines.")      \
    X(RASTER_E_NO_POINT_DATA, 0x80043040u, L"No point data was given.")                                        \
    X(RASTER_E_NO_VALUE_FIELD, 0x80043041u, L"The points have neither a value field nor Z values.")             \
    X(RASTER_E_CELL_SIZE_NOT_POSITIVE, 0x80043043u, L"The cell size must be positive.")                         \
    X(RASTER_E_EMPTY_EXTENT, 0x80043044u, L"The output has no grid or an empty extent.")                        \
    X(RASTER_E_METHOD_UNSUPPORTED, 0x80043045u, L"The interpolation method is not supported.")                  \
    X(RASTER_E_SWATH_INPUT, 0x80043046u, L"The swath input cannot be opened.")                                  \
    X(RASTER_E_LOCATION_RASTERS, 0x80043047u, L"The location rasters are missing or do not fit the input.")     \
    X(RASTER_E_NO_SENSOR_NAME, 0x80043049u, L"The input does not name its sensor.")                             \
    X(RASTER_E_SENSOR_BAND_COUNT, 0x8004304Au, L"The input must have four to eight bands.")                     \
    X(RASTER_E_SENSOR_UNRECOGNISED, 0x8004304Bu, L"The sensor of the input is not supported.")                  \
    X(RASTER_E_SENSOR_PIXEL_TYPE, 0x8004304Cu, L"The input must have unsigned 8-bit or 16-bit pixels.")        \
    X(RASTER_E_MODULE_UNTRUSTED, 0x8004304Du, L"The script module is not trusted.")                            \
    X(RASTER_E_NO_SUN_DISTANCE, 0x8004304Eu, L"The input has neither an Earth-Sun distance nor an acquisition date.")

#define TOVI_DECLARE_RASTER_ERROR(name, code, message) inline constexpr HRESULT name = MakeHResult(code);
TOVI_RASTER_ERRORS(TOVI_DECLARE_RASTER_ERROR)
#undef TOVI_DECLARE_RASTER_ERROR

// The message of a raster error code; an empty text for any other code.
TOVI_PLATFORM_API const wchar_t* RasterErrorMessage(HRESULT hr);

namespace RasterUtil {

// Adds a record for hr to the thread's extended error information and answers hr. The record
// names the interface iid and carries an error object whose source is `source` and whose
// description is the code's message, followed by ": " and detail when a detail is given (the
// detail alone for a code without a message). Error information the thread already holds stays
// beneath: an extended object gets the record on top; a plain error object becomes the first
// record (its code unknown: E_FAIL). When no error object can be made, the thread's information
// is left as it was.
TOVI_PLATFORM_API HRESULT ChainError(HRESULT hr, REFIID iid, const wchar_t* source, const wchar_t* detail = nullptr);

// Drops the thread's error information.
TOVI_PLATFORM_API void ClearErrors();

}  // namespace RasterUtil
