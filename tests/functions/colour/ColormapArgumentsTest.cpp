// Where the colormap function's colormap comes from: the predefined colormaps by name, the
// resolution order of explicit colormap, name and colour ramp, colormap files, the style gallery
// from JSON, and what the colormap function publishes.
#include "functions/colour/PredefinedColormaps.h"
#include "interfaces/colour.h"
#include "interfaces/gdb.h"
#include "interfaces/surface.h"
#include "interfaces/terrain.h"
#include "interfaces/json.h"
#include "platform/framework/BString.h"
#include "platform/framework/OutParameter.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformObject.h"
#include "platform/win/combase.h"
#include "tests/functions/colour/ColourTestSupport.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace colour_test;

// Each call makes a new object with no source set, so a test starts clear of what another test put
// in.
ComPtr<IColormapFunctionArguments> Arguments() { return Create<IColormapFunctionArguments>(CLSID_ColormapFunctionArguments); }

// get_Colormap is expected to succeed even when no source gives a colormap. It then hands out
// null, which becomes an empty vector here, so a caller tests emptiness and not a status.
std::vector<std::uint32_t> Resolved(IColormapFunctionArguments* arguments)
{
    ComPtr<IRasterColormap> colormap;
    EXPECT_EQ(S_OK, arguments->get_Colormap(colormap.Put()));
    return colormap ? ColoursOf(colormap.Get()) : std::vector<std::uint32_t>{};
}

// The colours are packed with red in the low byte, so 0x0000FF is the red start and 0xFF0000 the
// blue end. CreateRamp is not called here: the ramp has its ends and size but is left for its user
// to build.
ComPtr<IColorRamp> TwoColourRamp(LONG size)
{
    auto ramp = Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp);
    auto from = Create<IColor>(CLSID_RgbColor), to = Create<IColor>(CLSID_RgbColor);
    from->put_RGB(0x0000FF);
    to->put_RGB(0xFF0000);
    ramp->put_FromColor(from.Get());
    ramp->put_ToColor(to.Get());
    ramp->put_Size(size);
    return ramp.As<IColorRamp>();
}

// A value counts as present only when GetValue succeeds and fills the variant; a success that
// leaves VT_EMPTY means the source is unset.
bool Has(IColormapFunctionArguments* arguments, const wchar_t* name)
{
    Variant value;
    return QueryTo<IRasterFunctionArguments>(arguments)->GetValue(name, &value) == S_OK && value.vt != VT_EMPTY;
}

TEST(PredefinedColormaps, EachNameGivesItsEntriesInAnyCase)
{
    // Each row samples a few entries by index. Neighbouring indexes with one colour pin down where
    // two parts of a colormap meet: in ndvi2 entry 69 ends a part in blue and entry 70 starts the
    // next in the same blue. Random lists no entries, so only its count and its top bytes are
    // checked.
    struct Row {
        const wchar_t* name;
        size_t count;
        std::vector<std::pair<size_t, std::uint32_t>> entries;
    } rows[] = {
        {L"NDVI", 256, {{0, Colour(0x24, 0x00, 0xFF)}, {3, Colour(0x24, 0x00, 0xFF)}, {64, Colour(0xF5, 0x00, 0x00)},
                        {184, Colour(0x28, 0x39, 0x08)}, {255, Colour(0x28, 0x39, 0x08)}}},
        {L"ndvi2", 201, {{0, Colour(255, 255, 255)}, {69, Colour(0, 0, 255)}, {70, Colour(0, 0, 255)},
                         {200, Colour(6, 27, 7)}}},
        {L"NDVI3", 256, {{4, Colour(0xF5, 0x14, 0x00)}, {199, Colour(0x26, 0x73, 0x00)}}},
        {L"ELEVATION", 256, {{0, Colour(0, 191, 191)}, {50, Colour(0, 255, 0)}, {51, Colour(0, 255, 0)},
                             {255, Colour(20, 20, 20)}}},
        {L"gray", 256, {{0, Colour(0, 0, 0)}, {77, Colour(77, 77, 77)}, {255, Colour(255, 255, 255)}}},
        {L"Random", 256, {}},
    };
    for (const Row& row : rows) {
        auto arguments = Arguments();
        ASSERT_EQ(S_OK, arguments->put_ColormapName(row.name));
        const auto colours = Resolved(arguments.Get());
        // This has to stop the test on a wrong count, because the loop below indexes colours
        // without a bounds check.
        ASSERT_EQ(row.count, colours.size()) << row.name;
        for (auto [index, colour] : row.entries)
            EXPECT_EQ(colour, colours[index]) << row.name << " entry " << index;
        // The top byte must be 0xFF in every entry, sampled or not; a null colour is the case that
        // clears it.
        for (std::uint32_t colour : colours)
            EXPECT_EQ(0xFFu, colour >> 24) << row.name;
    }
}

TEST(ColormapFunctionArguments, ResolvesTheExplicitColormapThenTheNameThenTheRamp)
{
    // The getter answers Gray for a name nobody set, yet resolving does not use that default.
    // Reading the name therefore does not tell whether a name is a source; Has does.
    auto fresh = Arguments();
    BString name;
    EXPECT_EQ(S_OK, fresh->get_ColormapName(&name));
    EXPECT_STREQ(L"Gray", name);
    EXPECT_TRUE(Resolved(fresh.Get()).empty()) << "an unset name selects nothing";

    // A name that is no colormap falls through to the ramp, resized to 256 colours.
    auto ramp = TwoColourRamp(3);
    auto arguments = Arguments();
    arguments->putref_ColorRamp(ramp.Get());
    // The name must be put after the ramp. putref_ColorRamp clears a name set earlier, and the
    // ramp would then be resolved without the unknown name ever being tried.
    QueryTo<IRasterFunctionArguments>(arguments.Get())->PutValue(L"ColormapName", Variant(L"Sunset"));
    const auto fromRamp = Resolved(arguments.Get());
    ASSERT_EQ(256u, fromRamp.size());
    EXPECT_EQ(Colour(255, 0, 0), fromRamp.front());
    EXPECT_EQ(Colour(0, 0, 255), fromRamp.back());
    LONG size = 0;
    // The size is read from the test's own ramp object: it went in as 3 and comes back as 256, so
    // the arguments keep the caller's ramp and resize it in place. A caller that shares a ramp
    // sees that change.
    ramp->get_Size(&size);
    EXPECT_EQ(256, size);

    // An explicit colormap wins over the name and keeps it; a ramp afterwards clears both.
    auto named = Arguments();
    named->put_ColormapName(L"NDVI");
    named->putref_Colormap(MakeColormap({Colour(1, 2, 3)}).Get());
    EXPECT_TRUE(Has(named.Get(), L"ColormapName"));
    // One entry proves the explicit colormap was used, as NDVI would have given 256.
    EXPECT_EQ((std::vector<std::uint32_t>{Colour(1, 2, 3)}), Resolved(named.Get()));
    named->putref_ColorRamp(ramp.Get());
    EXPECT_FALSE(Has(named.Get(), L"ColormapName"));
    EXPECT_FALSE(Has(named.Get(), L"Colormap"));
    EXPECT_EQ(256u, Resolved(named.Get()).size());

    // A ramp that cannot make its colours gives no colormap.
    auto broken = Arguments();
    // This ramp has neither end colours nor a size set. Resolving it still returns S_OK with a
    // null colormap, so the failure shows only as an empty result.
    broken->putref_ColorRamp(Create<IAlgorithmicColorRamp>(CLSID_AlgorithmicColorRamp).As<IColorRamp>().Get());
    EXPECT_TRUE(Resolved(broken.Get()).empty());
    EXPECT_EQ(E_POINTER, broken->get_Colormap(nullptr));
}

// A ramp of one colour that reports itself null.
class NullColourRamp final : public PlatformObject<NullColourRamp, IColorRamp> {
public:
    HRESULT get_Name(BSTR* name) override { return GetOut<BSTR>(nullptr, name); }
    HRESULT put_Name(LPCWSTR) override { return S_OK; }
    HRESULT get_Size(LONG* size) override { return GetOut(m_size, size); }
    // Any size is accepted and reported back, which lets the resolver resize the ramp to 256
    // entries like a real one.
    HRESULT put_Size(LONG size) override
    {
        m_size = size;
        return S_OK;
    }
    // Reports success without building anything, since get_Color makes its colour on demand.
    HRESULT CreateRamp(VARIANT_BOOL* ok) override { return GetOut<VARIANT_BOOL>(VARIANT_TRUE, ok); }
    // The index is ignored, so all entries are alike. Each call makes a new colour object, and
    // Detach passes its one reference to the caller, who must release it.
    HRESULT get_Color(LONG, IColor** color) override
    {
        auto made = Create<IColor>(CLSID_RgbColor);
        made->put_RGB(0x123456);
        made->put_NullColor(VARIANT_TRUE);
        *color = made.Detach();
        return S_OK;
    }

private:
    LONG m_size = 0;
};

TEST(ColormapFunctionArguments, ANullRampColourClearsOnlyTheTopByte)
{
    ComPtr<IColorRamp> ramp;
    ASSERT_EQ(S_OK, NullColourRamp::CreateInstance(IID_IColorRamp, ramp.PutVoid()));
    auto arguments = Arguments();
    arguments->putref_ColorRamp(ramp.Get());
    const auto colours = Resolved(arguments.Get());
    ASSERT_EQ(256u, colours.size());
    // The three colour bytes come through unchanged and only the top byte differs: an ordinary
    // colour of this value would read 0xFF123456.
    EXPECT_EQ(0x00123456u, colours.front());
}

TEST(PredefinedColormaps, APartTooShortToBuildLeavesItsEntriesAndTheNextPartsAreBuilt)
{
    // The part from entry 1 to entry 2 holds one colour, fewer than a ramp's two ends.
    const colour::ColorStop stops[] = {{0, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 255}, {6, 255, 0, 0}};
    // The last stop's position is the length of the result: 6 gives entries 0 to 5, with that
    // stop's red landing on entry 5.
    const auto colours = colour::MultiPartColors(stops, std::size(stops));
    ASSERT_EQ(6u, colours.size());
    EXPECT_EQ(Colour(0, 0, 0), colours[0]);
    // Untouched means all four bytes are zero. A black that was really built, like entry 0, has
    // 0xFF in its top byte, so the two can be told apart.
    EXPECT_EQ(0u, colours[2]);
    EXPECT_EQ(Colour(0, 0, 255), colours[3]);
    EXPECT_EQ(Colour(255, 0, 0), colours[5]);
}

TEST(ColormapFunctionArguments, AColormapFileReplacesTheSourcesOnlyWhenItLoads)
{
    TestFolder folder;
    const std::wstring good = folder.File(L"good.clr"), bad = folder.File(L"bad.clr");
    // Each line is an index followed by red, green and blue, and a line starting with # is
    // skipped. The stream is a temporary, so it is closed and flushed at the end of the statement,
    // before anything loads the file. Copying the path character by character works only while it
    // is plain ASCII.
    std::ofstream(std::string(good.begin(), good.end())) << "# class colours\n0 255 0 0\n1 0 255 0\n";
    // One number short of an index and three colour parts, so the file exists but cannot be
    // parsed.
    std::ofstream(std::string(bad.begin(), bad.end())) << "0 255 0\n";
    auto arguments = Arguments();
    arguments->put_ColormapName(L"Elevation");
    // The two failures are told apart by their codes, and both must leave the earlier name in
    // place; sources are cleared only once a file has been read successfully.
    EXPECT_EQ(E_INVALIDARG, arguments->LoadFrom(bad.c_str()));
    EXPECT_EQ(STG_E_FILENOTFOUND, arguments->LoadFrom(folder.File(L"none.clr").c_str()));
    EXPECT_TRUE(Has(arguments.Get(), L"ColormapName"));
    ASSERT_EQ(S_OK, arguments->LoadFrom(good.c_str()));
    EXPECT_FALSE(Has(arguments.Get(), L"ColormapName"));
    EXPECT_TRUE(Has(arguments.Get(), L"ColormapFile"));
    EXPECT_EQ((std::vector<std::uint32_t>{Colour(255, 0, 0), Colour(0, 255, 0)}), Resolved(arguments.Get()));
}

TEST(ColormapFunctionArguments, FromJsonFindsAGalleryRampByNameAndLetsAColormapWin)
{
    auto arguments = Arguments();
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    // The object carries both a name and a ramp. The ramp is written in lower case here and in
    // capitals in the gallery test further down, and both are found, so the lookup ignores case.
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"ColormapName\": \"NDVI\", \"ColorRamp\": \"black to white\"}"));
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(arguments.Get())->FromJSON(json.Get(), nullptr));
    ComPtr<IColorRamp> ramp;
    ASSERT_EQ(S_OK, arguments->get_ColorRamp(ramp.Put()));
    ASSERT_TRUE(ramp);
    EXPECT_FALSE(Has(arguments.Get(), L"ColormapName")) << "the ramp starts a new source";
    // Black to white over 256 entries rises by one per entry, so entry 128 is the grey 128. NDVI
    // would give another colour there.
    EXPECT_EQ(Colour(128, 128, 128), Resolved(arguments.Get())[128]);

    auto unknown = Arguments();
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"ColorRamp\": \"No Such Ramp\"}"));
    // A ramp name the gallery does not hold is no error: FromJSON succeeds and the ramp stays
    // null. Only a missing JSON object is refused.
    EXPECT_EQ(S_OK, QueryTo<IRasterFunctionArguments2>(unknown.Get())->FromJSON(json.Get(), nullptr));
    ASSERT_EQ(S_OK, unknown->get_ColorRamp(ramp.Put()));
    EXPECT_FALSE(ramp);
    EXPECT_EQ(E_INVALIDARG, QueryTo<IRasterFunctionArguments2>(unknown.Get())->FromJSON(nullptr, nullptr));
}

// ---- colour sources read alike by the colormap and shaded-relief arguments -----------------------

// A row of a table of text fields, which is its own table.
class FieldRow final : public PlatformObject<FieldRow, IRow, IRowIdentity, ITable> {
public:
    // Name and text of each field; the position in the vector is the field index. It is public so
    // that RowOf can fill it after the object is created.
    std::vector<std::pair<std::wstring, std::wstring>> fields;

    // The index is checked before the variant is touched, so a bad index leaves the caller's value
    // as it was. Every field reads as a string, newly allocated for the caller to free.
    HRESULT get_Value(LONG index, VARIANT* value) override
    {
        if (index < 0 || static_cast<size_t>(index) >= fields.size())
            return E_INVALIDARG;
        VariantInit(value);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(fields[index].second.c_str());
        return S_OK;
    }
    HRESULT put_Value(LONG, VARIANT) override { return E_NOTIMPL; }
    HRESULT get_OID(LONG* oid) override { return GetOut<LONG>(1, oid); }
    // Going through QueryInterface adds a reference, so whoever holds the table also keeps the row
    // alive.
    HRESULT get_Table(ITable** table) override { return QueryInterface(IID_ITable, reinterpret_cast<void**>(table)); }
    // A missing field is reported as index -1 with S_OK, not as a failure. Names match in any
    // case, a null name matches nothing, and of duplicate names the last one wins because the loop
    // does not stop at a match.
    HRESULT FindField(BSTR name, LONG* index) override
    {
        *index = -1;
        for (size_t i = 0; i < fields.size(); ++i)
            if (name && wcscasecmp(fields[i].first.c_str(), name) == 0)
                *index = static_cast<LONG>(i);
        return S_OK;
    }
    HRESULT get_OIDFieldName(BSTR* name) override { return GetOut<BSTR>(nullptr, name); }
    HRESULT Update(IQueryFilter*, VARIANT_BOOL, ICursor**) override { return E_NOTIMPL; }
};

// The field under test sits at index 1, behind Name, so code that merely took the first field
// would read "tile 7" and fail. The downcast holds because CreateInstance has just made a
// FieldRow.
ComPtr<IRow> RowOf(const wchar_t* field, const std::wstring& text)
{
    ComPtr<IRow> row;
    FieldRow::CreateInstance(IID_IRow, row.PutVoid());
    static_cast<FieldRow*>(row.Get())->fields = {{L"Name", L"tile 7"}, {field, text}};
    return row;
}

// One row per kind of arguments, so the tests below run the same steps on both. The reader is a
// plain function pointer, which means its lambdas cannot capture anything.
struct ColourArguments {
    const char* name;
    CLSID clsid;
    // The colours of the colormap the arguments give (none when they give none).
    std::vector<std::uint32_t> (*colours)(IUnknown* arguments);
};

const ColourArguments c_colourArguments[] = {
    {"colormap", CLSID_ColormapFunctionArguments,
     [](IUnknown* arguments) { return Resolved(QueryTo<IColormapFunctionArguments>(arguments).Get()); }},
    {"shaded relief", CLSID_ShadedReliefFunctionArguments,
     [](IUnknown* arguments) {
         ComPtr<IRasterColormap> colormap;
         EXPECT_EQ(S_OK, QueryTo<IShadedReliefFunctionArguments>(arguments)->get_Colormap(colormap.Put()));
         return colormap ? ColoursOf(colormap.Get()) : std::vector<std::uint32_t>{};
     }},
};

TEST(ColourArguments, ResolveLoadsTheColormapFileARowNamesAndRecordsItsPath)
{
    TestFolder folder;
    const std::wstring good = folder.File(L"good.clr");
    std::ofstream(std::string(good.begin(), good.end())) << "0 255 0 0\n1 0 255 0\n";
    for (const ColourArguments& c : c_colourArguments) {
        SCOPED_TRACE(c.name);
        auto arguments = Create<IRasterFunctionArguments>(c.clsid);
        auto variable = Create<IRasterFunctionVariable>(CLSID_RasterFunctionVariable);
        variable->put_Name(L"ClrPath");
        // ColormapFile holds a variable here and not a path. The variable's name says which field
        // of the row supplies the path, and it matches the field clrpath because FindField ignores
        // case.
        arguments->PutValue(L"ColormapFile", Variant(variable.As<IUnknown>().Get()));
        const auto fileValue = [&] {
            Variant value;
            arguments->GetValue(L"ColormapFile", &value);
            return value;
        };

        // A path that does not load changes nothing; neither does a row without the field.
        EXPECT_EQ(S_OK, arguments->Resolve(RowOf(L"clrpath", folder.File(L"none.clr")).Get(), nullptr));
        EXPECT_EQ(S_OK, arguments->Resolve(RowOf(L"Other", good).Get(), nullptr));
        EXPECT_TRUE(c.colours(arguments.Get()).empty());
        // The variable is still in place after both failed attempts, which is what lets the same
        // arguments resolve with a later row.
        EXPECT_EQ(VT_UNKNOWN, fileValue().vt);

        EXPECT_EQ(S_OK, arguments->Resolve(RowOf(L"clrpath", good).Get(), nullptr));
        EXPECT_EQ((std::vector<std::uint32_t>{Colour(255, 0, 0), Colour(0, 255, 0)}), c.colours(arguments.Get()));
        const Variant recorded = fileValue();
        // The type must be settled before bstrVal is read, since the variant held an object
        // pointer until the row resolved.
        ASSERT_EQ(VT_BSTR, recorded.vt);
        EXPECT_EQ(good, std::wstring(recorded.bstrVal));
    }
}

// The style galleries replaced, as a process without them would find them, for one scope.
class GalleriesReplaced {
public:
    // The platform's class object has to be fetched before the registrations change, because
    // afterwards a request for it could reach Missing. It is fetched once and kept for later
    // instances. Both gallery classes are then served from the style gallery's class object.
    GalleriesReplaced(bool styleGallery, bool serverGallery)
    {
        if (!s_gallery)
            CoGetClassObject(CLSID_StyleGallery, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&s_gallery));
        TOVIRegisterPlatformClass(CLSID_StyleGallery, styleGallery ? &Saved : &Missing);
        TOVIRegisterPlatformClass(CLSID_ServerStyleGallery, serverGallery ? &Saved : &Missing);
    }
    // Both classes go back to Saved and not to whatever was registered before, so these scopes
    // must not be nested: the inner one would end the outer one's replacement.
    ~GalleriesReplaced()
    {
        TOVIRegisterPlatformClass(CLSID_StyleGallery, &Saved);
        TOVIRegisterPlatformClass(CLSID_ServerStyleGallery, &Saved);
    }
    // A copy would restore the registrations when it was destroyed, while the original was still
    // meant to hold them replaced.
    GalleriesReplaced(const GalleriesReplaced&) = delete;
    GalleriesReplaced& operator=(const GalleriesReplaced&) = delete;

private:
    // The platform's class object, which lives as long as the process: the registrations it is
    // put back under may outlive this object.
    static inline IClassFactory* s_gallery = nullptr;
    // Answers with the code COM gives for a class that is not registered.
    static HRESULT Missing(REFIID, void**) { return REGDB_E_CLASSNOTREG; }
    // Relies on s_gallery, which the constructor fills before it registers this function.
    static HRESULT Saved(REFIID iid, void** out) { return s_gallery->QueryInterface(iid, out); }
};

TEST(ColourArguments, FromJsonLooksARampUpInTheServersGalleryWhenThereIsNoStyleGallery)
{
    auto json = Create<IJSONObjectEx>(CLSID_JSONObject);
    // PSPower comes from the slope scaling and matters only to the shaded relief; it is checked
    // after the ramp lookup has failed.
    ASSERT_EQ(S_OK, json->Parse(L"{\"Raster\": \"$$\", \"PSPower\": 0.5, \"ColorRamp\": \"Black To White\"}"));
    // The two kinds offer the ramp through different interfaces, so the query that succeeds
    // decides which getter is called.
    const auto ramp = [](IUnknown* arguments) {
        ComPtr<IColorRamp> found;
        if (auto colormap = QueryTo<IColormapFunctionArguments>(arguments))
            colormap->get_ColorRamp(found.Put());
        else
            QueryTo<IShadedReliefFunctionArguments>(arguments)->get_ColorRamp(found.Put());
        return found;
    };
    for (const ColourArguments& c : c_colourArguments) {
        SCOPED_TRACE(c.name);
        {
            // The inner block ends this replacement before the next one begins; otherwise its
            // destructor would run last and the two would overlap.
            GalleriesReplaced serverOnly(false, true);
            auto arguments = Create<IRasterFunctionArguments2>(c.clsid);
            EXPECT_EQ(S_OK, arguments->FromJSON(json.Get(), nullptr));
            EXPECT_TRUE(ramp(arguments.Get()));
        }
        // Without any gallery the colormap's arguments skip the name, the shaded relief's fail.
        GalleriesReplaced none(false, false);
        auto arguments = Create<IRasterFunctionArguments2>(c.clsid);
        const bool colormap = QueryTo<IColormapFunctionArguments>(arguments.Get()) != nullptr;
        EXPECT_EQ(colormap ? S_OK : E_POINTER, arguments->FromJSON(json.Get(), nullptr));
        EXPECT_FALSE(ramp(arguments.Get()));
        // The members read before the ramp's name stay read.
        if (auto scaling = QueryTo<ISlopeScalingArguments>(arguments.Get())) {
            // Starting from 0 means that 0.5 can only have come from the JSON, even though
            // FromJSON as a whole returned a failure.
            double power = 0;
            scaling->get_PixelSizePower(&power);
            EXPECT_EQ(0.5, power);
        }
    }
}

TEST(ColormapFunction, PublishesTheColormapAsThematicDataNarrowingFloats)
{
    TestFolder folder;
    // Two integer types that must pass unchanged and two floating types that must be published as
    // PT_LONG.
    for (rstPixelType type : {PT_USHORT, PT_LONG, PT_FLOAT, PT_DOUBLE}) {
        const std::wstring name = L"in" + std::to_wstring(type) + L".tif";
        WriteGeoTiff(folder, {name, 3, 3, 1, type, 0, 0, 10, std::nullopt, [](LONG, LONG x, LONG) { return x; }});
        auto arguments = Arguments();
        arguments->putref_Raster(OpenGeoTiff(folder, name).Get());
        auto function = Create<IRasterFunction>(CLSID_ColormapFunction);
        // Without a colormap Bind fails after the input was bound and its type narrowed.
        EXPECT_EQ(E_INVALIDARG, function->Bind(arguments.Get()));
        ComPtr<IRasterInfo> info;
        function->get_RasterInfo(info.Put());
        rstPixelType published = PT_UNKNOWN;
        ASSERT_TRUE(info);
        info->get_PixelType(&published);
        // The comparison relies on the floating types coming after the integer ones tested here in
        // rstPixelType. Raster info is available although Bind failed, so its presence does not
        // show that the function is bound.
        EXPECT_EQ(type >= PT_FLOAT ? PT_LONG : type, published) << "after the failed Bind";

        arguments->put_ColormapName(L"elevation");
        // The same function and arguments are bound again, so a failed Bind does not prevent a
        // later one once a colormap source is set.
        ASSERT_EQ(S_OK, function->Bind(arguments.Get()));
        // Drops the info of the failed Bind, so the checks below read what the second Bind
        // published.
        info.Reset();
        function->get_RasterInfo(info.Put());
        info->get_PixelType(&published);
        EXPECT_EQ(type >= PT_FLOAT ? PT_LONG : type, published);
        ComPtr<IRasterColormap> colormap;
        QueryTo<IRasterInfo2>(info.Get())->get_Colormap(colormap.Put());
        ASSERT_TRUE(colormap);
        EXPECT_EQ(256u, ColoursOf(colormap.Get()).size());
        Variant dataType;
        ASSERT_EQ(S_OK, function.As<IRasterKeyProperties>()->GetProperty(RasterDB::c_name_DataType, &dataType));
        EXPECT_STREQ(RasterDB::c_value_Thematic, dataType.bstrVal);
    }
}

}  // namespace
