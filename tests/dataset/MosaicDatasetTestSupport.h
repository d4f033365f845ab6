// A mosaic dataset as the platform would make one: it aggregates a function raster dataset and
// answers the mosaic dataset's interfaces itself, with a mosaic function and a cell-size range.
// With ownsDataset it also answers IDataset itself, recording the copy questions it is asked, and
// IRasterDataset3, recording Refresh and leaving the rest to the dataset.
#pragma once

#include "interfaces/mosaicdataset.h"
#include "tests/dataset/FunctionDatasetTestSupport.h"

#include <string>
#include <vector>

// Plays a mosaic dataset by COM aggregation: the constructor creates the function raster dataset
// with this object as its outer unknown, and QueryInterface decides for each interface whether
// this object, its nested IRasterDataset3 or the inner dataset answers. One reference count, kept
// here, covers the outer object and the nested one. The nested object hands its calls on to the
// inner dataset, and what both sides record lands in one list in call order. With ownsDataset
// false, requests for IDataset and IRasterDataset3 go to the inner dataset, so nothing is recorded
// through them.
class MosaicDatasetDouble final : public IMosaicDataset2, public IDataset {
public:
    // Entries in the order of the calls: "CanCopy", "Copy named" or "Copy unnamed", "CanRename"
    // and "Refresh". Nothing here empties the list, so a test that compares it whole sees every
    // recorded call since construction.
    std::vector<std::string> asked;

    MosaicDatasetDouble(IMosaicFunction3* function, double smallest, double largest, bool ownsDataset = false)
        : m_function(function), m_smallest(smallest), m_largest(largest), m_ownsDataset(ownsDataset)
    {
        // An aggregated object may only be created by asking for IID_IUnknown; the pointer that
        // comes back is the inner object's own unknown, the one whose QueryInterface does not lead
        // back to the outer object. The cast picks one of the two IUnknown bases, the same one
        // QueryInterface answers for IID_IUnknown.
        EXPECT_EQ(S_OK, AfCreateInstance(CLSID_FunctionRasterDataset, static_cast<IMosaicDataset2*>(this), CLSCTX_ALL,
                                         IID_IUnknown, m_inner.PutVoid()));
    }

    HRESULT QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        // IUnknown must give the same pointer at each request, whichever interface it is asked
        // through, since COM compares objects by it.
        if (iid == IID_IUnknown || iid == IID_IMosaicDataset || iid == IID_IMosaicDataset2)
            *out = static_cast<IMosaicDataset2*>(this);
        else if (iid == IID_IDataset && m_ownsDataset)
            *out = static_cast<IDataset*>(this);
        else if (iid == IID_IRasterDataset3 && m_ownsDataset)
            *out = static_cast<IRasterDataset3*>(&m_rasterDataset);
        else
            return m_inner ? m_inner->QueryInterface(iid, out) : E_NOINTERFACE;
        // Reached only for pointers to this object or its nested one. The inner dataset counts the
        // reference for what it hands out, so that branch returns before this line.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override
    {
        // Kept in a local because m_count is gone once delete has run.
        const ULONG count = --m_count;
        if (count == 0) {
            m_count = 1;  // the inner object's last references come back through this one
            // The inner dataset goes while this object is still whole. A balanced AddRef and
            // Release from it now moves the count from 1 to 2 and back to 1, so zero is not met
            // again and delete runs once.
            m_inner = nullptr;
            delete this;
        }
        return count;
    }

    // The temporary ComPtr takes a reference of its own and Detach passes it to the caller, who
    // must release it; m_function keeps its own.
    HRESULT get_MosaicFunction(IMosaicFunction3** function) override
    {
        *function = ComPtr<IMosaicFunction3>(m_function).Detach();
        return S_OK;
    }
    HRESULT GetCellSizeRange(double* smallest, double* largest) override
    {
        *smallest = m_smallest;
        *largest = m_largest;
        return S_OK;
    }

    HRESULT CanCopy(VARIANT_BOOL* canCopy) override
    {
        asked.push_back("CanCopy");
        *canCopy = VARIANT_FALSE;
        return S_OK;
    }
    // Records only whether a name was given, not the name itself, and fails with E_ABORT and a
    // null copy, so no dataset is made.
    HRESULT Copy(BSTR name, IWorkspace*, IDataset** copy) override
    {
        asked.push_back("Copy " + std::string(name ? "named" : "unnamed"));
        *copy = nullptr;
        return E_ABORT;
    }
    HRESULT CanRename(VARIANT_BOOL* canRename) override
    {
        asked.push_back("CanRename");
        *canRename = VARIANT_FALSE;
        return S_OK;
    }
    // From here to Rename the members answer E_NOTIMPL without touching their out parameters or
    // recording anything.
    HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_FullName(IName**) override { return E_NOTIMPL; }
    HRESULT get_BrowseName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_BrowseName(BSTR) override { return E_NOTIMPL; }
    HRESULT get_Type(toviDatasetType*) override { return E_NOTIMPL; }
    HRESULT get_Category(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_Subsets(IUnknown**) override { return E_NOTIMPL; }
    HRESULT get_Workspace(IWorkspace**) override { return E_NOTIMPL; }
    HRESULT get_PropertySet(IPropertySet**) override { return E_NOTIMPL; }
    HRESULT CanDelete(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT Delete() override { return E_NOTIMPL; }
    HRESULT Rename(BSTR) override { return E_NOTIMPL; }

private:
    // The outer object's IRasterDataset3: Refresh is recorded, everything is passed on to the
    // dataset's own.
    class RasterDataset final : public IRasterDataset3 {
    public:
        explicit RasterDataset(MosaicDatasetDouble* outer) : m_outer(outer) {}

        // All three IUnknown methods go to the outer object, so this member has the outer's
        // identity and lifetime: a client holding only an IRasterDataset3 pointer keeps the whole
        // dataset alive.
        HRESULT QueryInterface(REFIID iid, void** out) override { return m_outer->QueryInterface(iid, out); }
        ULONG AddRef() override { return m_outer->AddRef(); }
        ULONG Release() override { return m_outer->Release(); }

        HRESULT get_Format(BSTR* format) override { return Inner()->get_Format(format); }
        HRESULT get_SensorType(BSTR* sensorType) override { return Inner()->get_SensorType(sensorType); }
        HRESULT get_CompressionType(BSTR* compression) override { return Inner()->get_CompressionType(compression); }
        HRESULT CreateDefaultRaster(IRaster** raster) override { return Inner()->CreateDefaultRaster(raster); }
        HRESULT CanCopy(VARIANT_BOOL* canCopy) override { return Inner()->CanCopy(canCopy); }
        HRESULT Copy(BSTR name, IWorkspace* workspace, IDataset** copy) override
        {
            return Inner()->Copy(name, workspace, copy);
        }
        HRESULT OpenFromFile(LPCWSTR path) override { return Inner()->OpenFromFile(path); }
        HRESULT PrecalculateStats(VARIANT bandIndexes) override { return Inner()->PrecalculateStats(bandIndexes); }
        HRESULT get_CompleteName(BSTR* name) override { return Inner()->get_CompleteName(name); }
        HRESULT BasicOpenFromFile(LPCWSTR path) override { return Inner()->BasicOpenFromFile(path); }
        HRESULT CreateFullRaster(IRaster** raster) override { return Inner()->CreateFullRaster(raster); }
        HRESULT get_IsEmpty(VARIANT_BOOL* isEmpty) override { return Inner()->get_IsEmpty(isEmpty); }
        HRESULT get_BlockWidth(LONG* width) override { return Inner()->get_BlockWidth(width); }
        HRESULT get_BlockHeight(LONG* height) override { return Inner()->get_BlockHeight(height); }
        HRESULT get_MaximumPyramidLevel(LONG* level) override { return Inner()->get_MaximumPyramidLevel(level); }
        HRESULT get_FirstPyramidLevel(LONG* level) override { return Inner()->get_FirstPyramidLevel(level); }
        HRESULT get_LODInfos(IRasterLODInfos** lods) override { return Inner()->get_LODInfos(lods); }
        HRESULT get_CanWrite(VARIANT_BOOL* canWrite) override { return Inner()->get_CanWrite(canWrite); }
        HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override
        {
            return Inner()->Read(topLeft, raster, block);
        }
        HRESULT Write(IPnt* topLeft, IPixelBlock* block) override { return Inner()->Write(topLeft, block); }
        HRESULT Refresh() override
        {
            // Recorded before the inner call, so the entry is there even when the inner Refresh
            // fails.
            m_outer->asked.push_back("Refresh");
            return Inner()->Refresh();
        }
        HRESULT ReadPyramid(IPnt* topLeft, LONG level, IRaster* raster, IPixelBlock* block) override
        {
            return Inner()->ReadPyramid(topLeft, level, raster, block);
        }

    private:
        // Asks the inner unknown directly. Asking m_outer would return this same object when
        // ownsDataset is set, and each forwarded call would then call itself without end. The
        // returned pointer lives until the end of the forwarding expression.
        ComPtr<IRasterDataset3> Inner() const { return QueryTo<IRasterDataset3>(m_outer->m_inner.Get()); }

        // A plain pointer, not a counted one: the nested object is a member of the outer, and a
        // reference to it would keep the count from ever reaching zero.
        MosaicDatasetDouble* m_outer;
    };

    RasterDataset m_rasterDataset{this};
    // Starts at 1 for the creator, and is set before the constructor body runs, so references
    // taken and dropped while the inner dataset is created cannot delete this object.
    ULONG m_count = 1;
    ComPtr<IUnknown> m_inner;
    ComPtr<IMosaicFunction3> m_function;
    double m_smallest, m_largest;
    bool m_ownsDataset;
};
