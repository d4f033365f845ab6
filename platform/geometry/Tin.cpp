#include "platform/geometry/Tin.h"

#include "platform/framework/ComCall.h"
#include "platform/win/FileKind.h"
#include "platform/win/FileReplacement.h"
#include "platform/win/PlatformClass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char c_magic[8] = {'T', 'O', 'V', 'I', 'T', 'I', 'N', '1'};

// Points go to and from a stored surface this many at a time, so that a surface of millions of
// points is never copied whole; points given a few at a time are gathered into batches of at
// least this many.
constexpr size_t c_pointBatch = 1 << 16;

size_t PointsIn(const std::vector<std::vector<WKSPointZ>>& batches)
{
    size_t count = 0;
    for (const std::vector<WKSPointZ>& batch : batches)
        count += batch.size();
    return count;
}

std::filesystem::path PathOf(LPCWSTR path) { return std::filesystem::path(std::wstring(path)); }

bool IsOverwrite(const VARIANT& value)
{
    return (value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE) || (value.vt == VT_I4 && value.lVal != 0);
}

}  // namespace

bool IsStoredSurface(const std::wstring& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path) / c_tinFileName, error);
}

Tin::Tin() = default;
Tin::~Tin() = default;

HRESULT Tin::AddPointsZ(LONG count, const WKSPointZ* points)
{
    if (count < 0 || (count > 0 && !points))
        return E_INVALIDARG;
    return GuardedCall([&] {
        // Points added later join those kept; of two at one place the one kept stays.
        if (m_surface) {
            m_batches.push_back(m_surface->TakePoints());
            m_surface.reset();
        }
        // Each batch as large as all before it: few batches, and the large ones are given back to
        // the system as soon as the surface has copied them.
        if (m_batches.empty() || m_batches.back().capacity() - m_batches.back().size() < static_cast<size_t>(count))
            m_batches.emplace_back().reserve(std::max({static_cast<size_t>(count), c_pointBatch, PointsIn(m_batches)}));
        m_batches.back().insert(m_batches.back().end(), points, points + count);
        return S_OK;
    });
}

HRESULT Tin::CompleteTriangulation(IEnvelope*, VARIANT_BOOL)
{
    return GuardedCall([&] {
        Triangulate();
        return S_OK;
    });
}

// The surface takes the points over: no copy of them lives beside it. One that fails (for want of
// memory) leaves the surface empty.
void Tin::Triangulate()
{
    if (m_surface)
        return;  // it holds every point given
    std::vector<std::vector<WKSPointZ>> batches;
    batches.swap(m_batches);
    std::vector<WKSPointZ> points;
    if (batches.size() == 1) {
        points.swap(batches.front());
    } else {
        points.reserve(PointsIn(batches));
        for (std::vector<WKSPointZ>& batch : batches) {
            points.insert(points.end(), batch.begin(), batch.end());
            std::vector<WKSPointZ>().swap(batch);
        }
    }
    m_surface = std::make_unique<TinSurface>(std::move(points));
}

size_t Tin::PointCount() const
{
    return m_surface ? m_surface->Points().size() : PointsIn(m_batches);
}

template <class Visit>
void Tin::ForEachPoint(Visit visit) const
{
    if (m_surface) {
        std::for_each(m_surface->Points().begin(), m_surface->Points().end(), visit);
        return;
    }
    for (const std::vector<WKSPointZ>& batch : m_batches)
        std::for_each(batch.begin(), batch.end(), visit);
}

HRESULT Tin::get_DataElementCount(LONG* count)
{
    if (!count)
        return E_POINTER;
    *count = m_surface ? static_cast<LONG>(m_surface->TriangleCount()) : 0;
    return S_OK;
}

HRESULT Tin::GetLinearValue(double x, double y, double* z)
{
    if (!z)
        return E_POINTER;
    *z = std::nan("");
    if (!m_surface)
        return S_OK;
    return GuardedCall([&] {
        *z = m_surface->LinearValue(x, y);
        return S_OK;
    });
}

HRESULT Tin::GetNaturalNeighborValue(double x, double y, double* z)
{
    if (!z)
        return E_POINTER;
    *z = std::nan("");
    if (!m_surface)
        return S_OK;
    return GuardedCall([&] {
        *z = m_surface->NaturalNeighborValue(x, y);
        return S_OK;
    });
}

namespace {

// A surface folder being written beside its name: removed with what it holds unless it was moved
// into place, so that a failed save leaves nothing behind.
class PartialFolder {
public:
    explicit PartialFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    ~PartialFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PartialFolder(const PartialFolder&) = delete;
    PartialFolder& operator=(const PartialFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// forEach(visit) hands each of the count points to visit.
template <class ForEach>
HRESULT WriteSurfaceFile(const std::filesystem::path& path, std::int64_t count, ForEach forEach)
{
    FileReplacement file(path.string());
    HRESULT hr = file.Create();
    if (SUCCEEDED(hr))
        hr = file.WriteAt(0, c_magic, sizeof c_magic);
    if (SUCCEEDED(hr))
        hr = file.WriteAt(sizeof c_magic, &count, sizeof count);
    std::vector<WKSPointZ> batch;
    batch.reserve(c_pointBatch);
    unsigned long long offset = sizeof c_magic + sizeof count;
    const auto flush = [&] {
        if (SUCCEEDED(hr) && !batch.empty())
            hr = file.WriteAt(offset, batch.data(), batch.size() * sizeof(WKSPointZ));
        offset += batch.size() * sizeof(WKSPointZ);
        batch.clear();
    };
    forEach([&](const WKSPointZ& p) {
        batch.push_back(p);
        if (batch.size() == c_pointBatch)
            flush();
    });
    flush();
    return SUCCEEDED(hr) ? file.Commit(ExistingTarget::Keep) : hr;
}

// The count points that follow the header of a stored surface.
bool ReadPoints(std::ifstream& file, std::int64_t count, std::vector<WKSPointZ>* points)
{
    points->reserve(static_cast<size_t>(count));
    std::vector<WKSPointZ> batch(static_cast<size_t>(std::min<std::int64_t>(count, c_pointBatch)));
    for (std::int64_t left = count; left > 0;) {
        const auto n = static_cast<size_t>(std::min<std::int64_t>(left, c_pointBatch));
        if (!file.read(reinterpret_cast<char*>(batch.data()), static_cast<std::streamsize>(n * sizeof(WKSPointZ))))
            return false;
        points->insert(points->end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
        left -= static_cast<std::int64_t>(n);
    }
    return true;
}

}  // namespace

// The surface is written whole into a folder beside its name and then moved into place: a
// replaced surface is swapped with the new one in one step, so a failed save, whatever the
// disk does, leaves the old surface as it was.
HRESULT Tin::SaveAs(LPCWSTR path, VARIANT overwrite)
{
    if (!path || !*path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::filesystem::path target = PathOf(path);
        const bool replacing = std::filesystem::exists(std::filesystem::symlink_status(target));
        if (replacing && !(IsOverwrite(overwrite) && IsStoredSurface(target.wstring())))
            return E_FAIL;
        PartialFolder partial(TemporaryNameBeside(target.string()));
        if (mkdir(partial.Path().c_str(), 0777) != 0)
            return HResultFromErrno(errno, E_FAIL);
        const auto forEach = [this](auto visit) { ForEachPoint(visit); };
        if (const HRESULT hr = WriteSurfaceFile(partial.Path() / c_tinFileName, static_cast<std::int64_t>(PointCount()),
                                                forEach);
            FAILED(hr))
            return hr;
        const unsigned int mode = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, partial.Path().c_str(), AT_FDCWD, target.c_str(), mode) != 0)
            return HResultFromErrno(errno, E_FAIL);
        return S_OK;  // the partial folder now holds the old surface, which goes with it
    });
}

HRESULT Tin::StopEditing(VARIANT_BOOL)
{
    return S_OK;
}

HRESULT Tin::Open(LPCWSTR path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        const std::filesystem::path stored = PathOf(path) / c_tinFileName;
        if (IsSpecialFile(stored.string()))
            return E_FAIL;
        std::ifstream file(stored, std::ios::binary);
        char magic[sizeof c_magic] = {};
        std::int64_t count = -1;
        file.read(magic, sizeof magic);
        file.read(reinterpret_cast<char*>(&count), sizeof count);
        if (!file || std::memcmp(magic, c_magic, sizeof magic) != 0 || count < 0)
            return E_FAIL;
        std::error_code error;
        const auto size = std::filesystem::file_size(stored, error);
        if (error || static_cast<std::uint64_t>(count) != (size - sizeof magic - sizeof count) / sizeof(WKSPointZ))
            return E_FAIL;
        std::vector<WKSPointZ> points;
        if (!ReadPoints(file, count, &points))
            return E_FAIL;
        m_batches.clear();
        m_batches.push_back(std::move(points));
        m_surface.reset();
        Triangulate();
        return S_OK;
    });
}

TOVI_PLATFORM_CLASS(CLSID_Tin, Tin)
