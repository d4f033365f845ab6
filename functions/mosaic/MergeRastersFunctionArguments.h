// The arguments of the merge-rasters function: "Rasters" (an IArray of rasters, raster datasets
// or names of them, or one such object), "Footprints" (an IArray of geometries, NULL entries
// allowed, or one geometry; optional) and "MosaicOperator" (an integer code, set through the
// generic value operations only).
//
// Stream form (documents from version 5 on): int16 version 2; the base data without "Rasters"
// and "Footprints"; then each list, converted for streams, saved as an object record and
// compressed into one VARIANT (rasters first). A loaded object keeps each list in that stored
// form (an object stream over the uncompressed bytes) until something reads it, so a merge of
// many inputs loads without opening or building anything; the first read turns it back into the
// object for good.
#pragma once

#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

class MergeRastersFunctionArguments;
using MergeRastersFunctionArgumentsBase =
    TableArgumentsClass<MergeRastersFunctionArguments, ArgumentsAnswersWithoutJSON<IMergeRastersFunctionArguments>,
                        IMergeRastersFunctionArguments>;

#define TOVI_MERGE_RASTERS_ARGUMENT_ROWS(X)                                                                   \
    X(c_rasters, ObjectSetter, Rasters, IUnknown, .name = L"Rasters", .kind = ArgumentKind::Rasters)          \
    X(c_footprints, ObjectSetter, Footprints, IUnknown, .name = L"Footprints", .kind = ArgumentKind::Object)  \
    /* The operator code (1 while unset), set and read through the generic value operations only. */          \
    X(c_mosaicOperator, Own, , , .name = L"MosaicOperator", .kind = ArgumentKind::Integer, .defaultValue = 1, \
      .resolves = false)

class MergeRastersFunctionArguments final : public MergeRastersFunctionArgumentsBase {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, 2};
    static constexpr const CLSID& c_function = CLSID_MergeRastersFunction;
    TOVI_ARGUMENT_TABLE(TOVI_MERGE_RASTERS_ARGUMENT_ROWS)

    explicit MergeRastersFunctionArguments(IUnknown* outer)
        : MergeRastersFunctionArgumentsBase(outer, toviGravonVersion5)
    {
    }
    TOVI_CLASS_IDENTITY(MergeRastersFunctionArguments)

    // The list as an object (a stored one turned back first; its load failure answered and the
    // stored form kept); NULL with S_OK when none is set.
    HRESULT get_Rasters(IUnknown** rasters) override;
    HRESULT get_Footprints(IUnknown** footprints) override;

    // Reads of a list's name, and reads of every value, turn stored lists back first.
    HRESULT GetValue(LPCWSTR name, VARIANT* value) override;
    HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
    HRESULT get_Values(IVariantArray** values) override;
    HRESULT GetProperties(VARIANT names, VARIANT* values) override;
    HRESULT GetAllProperties(VARIANT* names, VARIANT* values) override;
    HRESULT get_FileList(IStringArray** files) override;
    // The base's: every member read as a value of its own kind.
    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override;

    // E_INVALIDARG for a NULL stream; E_FAIL, with nothing written, for a document before 5.
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    // E_INVALIDARG for a NULL stream; E_FAIL for a version above 2. A record cut short, or a list
    // blob that does not uncompress, fails and leaves the values as they were.
    HRESULT Load(IStream* stream) override;

private:
    HRESULT GetList(LPCWSTR name, IUnknown** list);
    // Turns the stored list of a list's name (compared without regard to case) into its object.
    HRESULT LoadDelayedObject(LPCWSTR name);
    HRESULT LoadDelayedObjects();
    HRESULT LoadRecord(IStream* stream);
};
