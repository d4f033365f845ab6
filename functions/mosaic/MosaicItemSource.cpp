// The items of a mosaic read and the tracking of what they leave to fill.
#include "functions/mosaic/MosaicItemSource.h"

#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "runtime/RequireInterface.h"

ComPtr<IGeometry> ProjectedCopy(IUnknown* geometry, ISpatialReference* reference)
{
    // The geometry is a catalog's or a caller's: one that cannot be copied, or whose copy is no
    // geometry, is reported and refused rather than used through an empty pointer.
    ComPtr<IClone> source, copy;
    ThrowIfFailed(RequireInterface(geometry, &source));
    // The copy is made because Project changes a geometry in place, and the shape passed in still
    // belongs to its row or caller.
    ThrowIfFailed(source->Clone(copy.Put()));
    ComPtr<IGeometry> projected;
    ThrowIfFailed(RequireInterface(copy.Get(), &projected));
    if (reference)
        projected->Project(reference);
    return projected;
}

// The request is held by reference, so it must outlive this object; the window is held as a
// counted pointer.
MosaicItemSource::MosaicItemSource(const MosaicReadRequest& request, IGeometry* window, LONG minimumPixels)
    : m_request(request), m_window(window), m_minimumPixels(minimumPixels)
{
}

void MosaicItemSource::TakeRows(ICursor* rows, LONG shapeField, Opener open)
{
    m_rows = ComPtr<ICursor>(rows);
    m_shapeField = shapeField;
    m_open = std::move(open);
}

void MosaicItemSource::TakeGroups(IArray* rasters)
{
    m_groups = ComPtr<IArray>(rasters);
    ThrowIfFailed(m_groups->get_Count(&m_groupCount));
}

// Must run before HolesLeftAfter, which scans the size and follows the mode stored here.
HRESULT MosaicItemSource::Track(IPixelBlock3* working, LONG columns, LONG rows, bool cutFootprints)
{
    m_columns = columns;
    m_rowCount = rows;
    m_cutFootprints = cutFootprints;
    return m_holes.Init(working);
}

// A group array, once taken, wins over any rows.
HRESULT MosaicItemSource::Next(MosaicReadItem* item) { return m_groups ? NextGroup(item) : NextRow(item); }

HRESULT MosaicItemSource::NextGroup(MosaicReadItem* item)
{
    ComPtr<IUnknown> element;
    // The bound is tested first, so the index moves on only while groups remain.
    if (m_group >= m_groupCount || FAILED(m_groups->get_Element(m_group++, element.Put())) ||
        !(item->raster = QueryTo<IRaster>(element.Get())))
        return S_FALSE;
    return S_OK;
}

// Once footprints are cut from the window, a row whose footprint adds too little is left out
// before it is opened.
HRESULT MosaicItemSource::NextRow(MosaicReadItem* item)
{
    ComPtr<IRow> row;
    while (m_rows->NextRow(row.Put()) == S_OK && row) {
        // Built afresh for each row, so nothing a refused row's opener left behind reaches the
        // caller's item.
        MosaicReadItem next;
        next.fromRow = true;
        // Until a footprint has been cut, rows are opened unjudged and covered stays NULL.
        if (m_cuts > 0) {
            bool judged = false;
            next.covered = CoveredPart(row.Get(), &judged);
            if (judged && !next.covered)
                continue;
        }
        if (m_open(row.Get(), &next) != S_OK)
            continue;
        *item = next;
        return S_OK;
    }
    return S_FALSE;
}

ComPtr<IGeometry> MosaicItemSource::CoveredPart(IRow* row, bool* judged) const
{
    *judged = false;
    Variant value;
    ComPtr<IClone> shape =
        m_shapeField >= 0 && SUCCEEDED(row->get_Value(m_shapeField, &value)) && value.vt == VT_UNKNOWN
            ? QueryTo<IClone>(value.punkVal)
            : ComPtr<IClone>();
    if (!shape)
        return ComPtr<IGeometry>();
    *judged = true;
    ComPtr<IGeometry> covered;
    // A shape that cannot be copied throws out of Next here, whereas a failed intersection below
    // only leaves its row out.
    ComPtr<IGeometry> projected = ProjectedCopy(shape.Get(), m_request.reference.Get());
    ComPtr<ITopologicalOperator> window;
    if (FAILED(RequireInterface(m_window.Get(), &window)) ||
        FAILED(window->Intersect(projected.Get(), toviGeometry2Dimension, covered.Put())) ||
        !GivesPixels(covered.Get()))
        return ComPtr<IGeometry>();
    return covered;
}

// Compares the area with that of the minimum pixels: with a minimum of 100 and cells of 10 x 10,
// an area of 10000 gives 1.0 and passes, while 9999 does not.
bool MosaicItemSource::GivesPixels(IGeometry* part) const
{
    VARIANT_BOOL empty = VARIANT_TRUE;
    double area = 0.0;
    ComPtr<IArea> measured = QueryTo<IArea>(part);
    return part && SUCCEEDED(part->get_IsEmpty(&empty)) && !empty && measured && SUCCEEDED(measured->get_Area(&area)) &&
           area / (m_minimumPixels * m_request.cellX * m_request.cellY) >= 1.0;
}

WKSEnvelope MosaicItemSource::Box(bool wholeBlock) const
{
    const WKSEnvelope& b = m_request.block;
    // The box fields start at 0 and are set only by the hole scan, so a read that cuts footprints
    // gets the whole block each time.
    if (!(m_left < m_right) || wholeBlock)
        return b;
    WKSEnvelope box = b;
    // Rows count down from YMax. With XMin 1000, YMax 2000, cells of 10 and a box of left 5, right
    // 20, top 2, bottom 8, X runs from 1050 to 1200 and Y from 1920 to 1980.
    box.XMin = b.XMin + m_left * m_request.cellX;
    box.XMax = b.XMin + m_right * m_request.cellX;
    box.YMax = b.YMax - m_top * m_request.cellY;
    box.YMin = b.YMax - m_bottom * m_request.cellY;
    return box;
}

bool MosaicItemSource::HolesLeftAfter(const MosaicReadItem& item, IPixelBlock3* working)
{
    if (m_cutFootprints) {
        ComPtr<IGeometry> rest;
        // Without a clip there is nothing to subtract: the window and the cut count stay as they
        // are and the read goes on.
        if (!item.clip)
            return true;
        ComPtr<ITopologicalOperator> window;
        if (FAILED(RequireInterface(m_window.Get(), &window)) ||
            FAILED(window->Difference(item.clip.Get(), rest.Put())) ||
            !GivesPixels(rest.Get()))
            return false;
        // The smaller window replaces the old one, so later rows are measured against what is
        // still uncovered; the count switches on that test in NextRow.
        m_window = rest;
        ++m_cuts;
        return true;
    }
    // The limits are inclusive, hence the last column and row: 256 columns are scanned as 0 to
    // 255.
    if (m_holes.Compute(working, 0, m_columns - 1, 0, m_rowCount - 1) != S_OK)
        return false;
    m_holes.GetBoundingBox(m_left, m_right, m_top, m_bottom);
    return true;
}
