#include "platform/raster/RasterStatistics.h"

#include "platform/framework/OutParameter.h"
#include "platform/raster/NumericArrayVariant.h"

namespace {

HRESULT PutSkipFactor(LONG value, LONG* field)
{
    if (value < 1)
        return E_INVALIDARG;
    *field = value;
    return S_OK;
}

}  // namespace

HRESULT RasterStatistics::Get(Value which, double* value) const
{
    return GetOut(m_values[which], value);
}

HRESULT RasterStatistics::Put(Value which, double value)
{
    m_values[which] = value;
    m_putMask |= 1 << which;
    return S_OK;
}

HRESULT RasterStatistics::get_SkipFactorX(LONG* value)
{
    return GetOut(m_skipX, value);
}

HRESULT RasterStatistics::put_SkipFactorX(LONG value)
{
    return PutSkipFactor(value, &m_skipX);
}

HRESULT RasterStatistics::get_SkipFactorY(LONG* value)
{
    return GetOut(m_skipY, value);
}

HRESULT RasterStatistics::put_SkipFactorY(LONG value)
{
    return PutSkipFactor(value, &m_skipY);
}

HRESULT RasterStatistics::get_IsValid(VARIANT_BOOL* valid)
{
    return GetOut<VARIANT_BOOL>(m_putMask == c_allPut ? VARIANT_TRUE : VARIANT_FALSE, valid);
}

HRESULT RasterStatistics::get_Covariances(VARIANT* values)
{
    if (!values)
        return E_POINTER;
    return GuardedCall([&] {
        VariantFromVector(m_covariances, VT_R8, values);
        return S_OK;
    });
}

HRESULT RasterStatistics::put_Covariances(VARIANT values)
{
    return GuardedCall([&] {
        m_covariances = VectorFromVariant<double>(values, {VT_R8});
        return S_OK;
    });
}

void RasterStatistics::SaveData(IStream* stream, BOOL)
{
    persist::Write(stream, m_putMask);
    persist::Write(stream, m_values);
    persist::Write(stream, m_skipX);
    persist::Write(stream, m_skipY);
    persist::WriteValues(stream, m_covariances);
}

void RasterStatistics::LoadData(IStream* stream)
{
    const LONG putMask = persist::Read<LONG>(stream);
    double values[c_valueCount];
    ThrowIfFailed(AfStreamRead(stream, values, sizeof(values)));
    const LONG skipX = persist::Read<LONG>(stream);
    const LONG skipY = persist::Read<LONG>(stream);
    std::vector<double> covariances = persist::ReadValues<double>(stream);
    if ((putMask & ~c_allPut) != 0 || skipX < 1 || skipY < 1)
        throw E_FAIL;
    m_putMask = putMask;
    std::copy(values, values + c_valueCount, m_values);
    m_skipX = skipX;
    m_skipY = skipY;
    m_covariances = std::move(covariances);
}

void RasterStatistics::WriteXml(IXMLSerializeData* data)
{
    for (int which = 0; which < c_valueCount; ++which)
        if (m_putMask & (1 << which))
            xml_value::Write(data, c_valueNames[which], m_values[which]);
    xml_value::Write(data, L"SkipFactorX", m_skipX);
    xml_value::Write(data, L"SkipFactorY", m_skipY);
    for (double covariance : m_covariances)
        xml_value::Write(data, L"Covariance", covariance);
}

void RasterStatistics::ReadXml(IXMLSerializeData* data)
{
    double values[c_valueCount] = {};
    LONG putMask = 0;
    for (int which = 0; which < c_valueCount; ++which)
        if (xml_value::Read(data, c_valueNames[which], &values[which]))
            putMask |= 1 << which;
    LONG skipX = 1, skipY = 1;
    xml_value::Read(data, L"SkipFactorX", &skipX);
    xml_value::Read(data, L"SkipFactorY", &skipY);
    std::vector<double> covariances = xml_value::ReadAll<double>(data, L"Covariance");
    if (skipX < 1 || skipY < 1)
        throw E_FAIL;
    std::copy(values, values + c_valueCount, m_values);
    m_putMask = putMask;
    m_skipX = skipX;
    m_skipY = skipY;
    m_covariances = std::move(covariances);
}

TOVI_PLATFORM_VALUE_CLASS(CLSID_RasterStatistics, RasterStatistics)
