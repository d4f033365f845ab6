#include "model/RasterInfos.h"

#include "model/FunctionRasterXmlTypes.h"
#include "platform/framework/xml/XMLTypeMapper.h"

RasterInfos::RasterInfos(IUnknown* outer)
    : XMLObjectArray(outer, c_xml_type_RasterInfo, c_xml_ns_tovi, c_xml_ns_tovi, c_xml_type_RasterInfo,
                     toviGravonVersion4)
{
}

namespace {
// The array's type name is formed from its element name and is not in the library's name table,
// so the platform's XML readers learn it here.
[[maybe_unused]] const bool g_xmlTypeRegistered =
    (TOVIRegisterXmlType(L"ArrayOfRasterInfo", CLSID_RasterInfos), true);
}  // namespace
