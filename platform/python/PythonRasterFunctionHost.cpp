/*
 * Carries host calls into a Python script object and brings its answers back. LoadClass must come
 * first: it starts the interpreter, wraps an instance of the script's class in the protocol's
 * Script and keeps it in m_script. The other methods turn their COM arguments into Python objects,
 * call a Script method through WithScript and put the answer into the caller's objects. Their
 * lambdas return a plain HRESULT, but a Python exception left pending overrides it and becomes the
 * error. InputsDict and ElementOf do the shared work of pairing input names with array elements.
 */
#include "platform/python/PythonRasterFunctionHost.h"

#include "interfaces/geometry.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/Variant.h"
#include "platform/python/PythonArrays.h"
#include "platform/python/PythonInterpreter.h"
#include "platform/python/PythonValues.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/raster/KeyProperties.h"
#include "platform/win/PlatformClass.h"

using namespace python;

namespace {

// PyObject is CPython's typedef for struct _object, so the cast changes only the spelling of the
// type; no reference is taken.
PyObject* AsObject(struct _object* script) { return reinterpret_cast<PyObject*>(script); }

// A Python exception pending becomes the answer; otherwise hr stands.
HRESULT Answer(HRESULT hr) { return PyErr_Occurred() ? ReportPythonError() : hr; }

// Returns a new reference, or NULL with a Python exception pending. A null info gives an empty
// dict, so an input element that is no raster description still reaches the script as a dict.
PyObject* InfoDict(IRasterInfo* info)
{
    Ref dict(PyDict_New());
    if (!dict || !info)
        return dict.Detach();
    LONG bands = 0, width = 0, height = 0;
    rstPixelType pixelType = PT_UNKNOWN;
    info->get_BandCount(&bands);
    info->get_PixelType(&pixelType);
    const char* typeName = NumpyTypeName(pixelType);
    Variant noData;
    info->get_NoData(&noData);
    Ref noDataValue(ToPython(noData));
    // A pixel type without a numpy name is shown as an empty string. The O format takes its own
    // reference, so noDataValue can release its one when the function ends.
    Ref items(Py_BuildValue("{s:l,s:s,s:O}", "bandCount", static_cast<long>(bands), "pixelType",
                            typeName ? typeName : "", "noData", noDataValue ? noDataValue.Get() : Py_None));
    if (!items || PyDict_Update(dict.Get(), items.Get()) < 0)
        return nullptr;
    // Size, cell size and extent are left out when they cannot be read, so the script finds no key
    // there instead of a zero that looks real.
    if (SUCCEEDED(info->get_Width(&width)) && SUCCEEDED(info->get_Height(&height))) {
        Ref size(Py_BuildValue("{s:l,s:l}", "width", static_cast<long>(width), "height", static_cast<long>(height)));
        if (!size || PyDict_Update(dict.Get(), size.Get()) < 0)
            return nullptr;
    }
    ComPtr<IPnt> cell;
    double cx = 0, cy = 0;
    if (SUCCEEDED(info->get_CellSize(cell.Put())) && cell && SUCCEEDED(cell->QueryCoords(&cx, &cy))) {
        Ref value(Py_BuildValue("(dd)", cx, cy));
        if (!value || PyDict_SetItemString(dict.Get(), "cellSize", value.Get()) < 0)
            return nullptr;
    }
    ComPtr<IEnvelope> extent;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    if (SUCCEEDED(info->get_Extent(extent.Put())) && extent &&
        SUCCEEDED(extent->QueryCoords(&xmin, &ymin, &xmax, &ymax))) {
        Ref value(Py_BuildValue("(dddd)", xmin, ymin, xmax, ymax));
        if (!value || PyDict_SetItemString(dict.Get(), "extent", value.Get()) < 0)
            return nullptr;
    }
    return dict.Detach();
}

// The entries of the description the script may change: band count, pixel type, NoData.
bool ApplyInfo(PyObject* dict, IRasterInfo* info)
{
    // PyDict_GetItemString lends its reference, so nothing is released here. A key the script left
    // out keeps the value the output already has.
    if (PyObject* bands = PyDict_GetItemString(dict, "bandCount")) {
        // PyLong_AsLong answers -1 both for the number -1 and for a failure, so the pending
        // exception has to tell them apart.
        const long count = PyLong_AsLong(bands);
        if (PyErr_Occurred())
            return false;
        info->put_BandCount(static_cast<LONG>(count));
    }
    if (PyObject* pixelType = PyDict_GetItemString(dict, "pixelType")) {
        const char* name = PyUnicode_AsUTF8(pixelType);
        if (!name)
            return false;
        // A type name that numpy accepts can still be none of the raster pixel types, so it is
        // tested again here.
        const rstPixelType type = PixelTypeOfNumpyName(name);
        if (type == PT_UNKNOWN) {
            PyErr_Format(PyExc_ValueError, "update_raster_info gave pixelType %s, which rasters do not hold", name);
            return false;
        }
        info->put_PixelType(type);
    }
    if (PyObject* noData = PyDict_GetItemString(dict, "noData")) {
        Variant value;
        if (!FromPython(noData, &value))
            return false;
        info->put_NoData(value);
    }
    return true;
}

// Element i of an array of descriptions or key-property sets as Python (a list for an array
// element, so that a list of rasters gives a list).
template <class Convert>
PyObject* ElementOf(IArray* array, LONG index, Convert&& convert)
{
    // A missing array, a failing index or an empty element gives None and no error, so the input's
    // name still appears in the script's dict.
    ComPtr<IUnknown> element;
    if (!array || FAILED(array->get_Element(index, element.Put())) || !element)
        Py_RETURN_NONE;
    // The test for an array comes before convert, so lists recurse: an element that holds three
    // rasters becomes a list of three converted values under its one input name.
    if (auto list = QueryTo<IArray>(element.Get())) {
        LONG count = 0;
        list->get_Count(&count);
        Ref items(PyList_New(count));
        for (LONG i = 0; items && i < count; ++i) {
            PyObject* item = ElementOf(list.Get(), i, convert);
            if (!item)
                return nullptr;
            // PyList_SET_ITEM takes over the reference to item. On the early return above, the Ref
            // frees the half-filled list with the items already in it; its unset slots are still
            // NULL, which Python allows there.
            PyList_SET_ITEM(items.Get(), i, item);
        }
        return items.Detach();
    }
    return convert(element.Get());
}

PyObject* InputInfo(IUnknown* element)
{
    // The temporary ComPtr lives until the end of the full expression, so the raw pointer stays
    // valid throughout InfoDict.
    return InfoDict(QueryTo<IRasterInfo>(element).Get());
}

PyObject* InputBlockOf(IUnknown* element)
{
    // An element that is no pixel block becomes None, while a block that InputBlock cannot view
    // gives NULL and ends the conversion of the inputs.
    if (auto block = QueryTo<IPixelBlock>(element))
        return InputBlock(block.Get());
    Py_RETURN_NONE;
}

// Raises the ValueError of a select_inputs answer whose raster information cannot be used,
// naming the script.
void SelectionRefused(PyObject* script, const char* key, PyObject* value, const char* reason)
{
    // An overflow from PyLong_AsLong may still be pending, and the attribute lookup must not start
    // with an exception set. The second clear drops a failed lookup, for which the message then
    // shows None as the path.
    PyErr_Clear();
    Ref path(PyObject_GetAttrString(script, "path"));
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "select_inputs of script %S gave %s %R, %s", path ? path.Get() : Py_None, key,
                 value, reason);
}

// The spatial reference of an EPSG code or a WKT text; NULL with a Python exception pending.
ComPtr<ISpatialReference> SpatialReferenceOf(PyObject* script, PyObject* definition)
{
    auto factory = CreateObject<ISpatialReferenceFactory2>(CLSID_SpatialReferenceEnvironment);
    ComPtr<ISpatialReference> system;
    // This value stands when the integer does not fit a long: no reference is created, and the
    // case ends in the same refusal as an unknown code.
    HRESULT hr = E_INVALIDARG;
    if (PyLong_Check(definition)) {
        const long code = PyLong_AsLong(definition);
        if (!PyErr_Occurred())
            hr = factory->CreateSpatialReference(static_cast<LONG>(code), system.Put());
    } else {
        // The protocol lets only int and str through, so what is no integer here is WKT text.
        hr = factory->CreateSpatialReferenceFromWKT(TextOf(definition).c_str(), system.Put());
    }
    if (FAILED(hr) || !system) {
        SelectionRefused(script, "spatialReference", definition, "which defines no spatial reference");
        return nullptr;
    }
    return system;
}

// An input's value in a selection: true, or the raster information its read takes as a property
// set (the protocol's Script has checked the keys and their types). False with a Python
// exception pending.
bool SelectedValueOf(PyObject* script, PyObject* info, Variant& value)
{
    // For example, {"A": None, "B": {"width": 256, "height": 128}} gives A the value true and B a
    // property set with two entries.
    if (info == Py_None) {
        value = Variant(true);
        return true;
    }
    auto set = CreateObject<IPropertySet>(CLSID_PropertySet);
    if (PyObject* pixelType = PyDict_GetItemString(info, "pixelType")) {
        // The protocol has replaced the script's value with np.dtype(...).name, so there is a str
        // to read here whatever form the script used.
        const rstPixelType type = PixelTypeOfNumpyName(PyUnicode_AsUTF8(pixelType));
        if (type == PT_UNKNOWN) {
            SelectionRefused(script, "pixelType", pixelType, "which rasters do not hold");
            return false;
        }
        set->SetProperty(RasterDB::c_name_PAF_RasterInfo_PixelType, Variant(static_cast<LONG>(type), VT_I4));
    }
    if (PyObject* noData = PyDict_GetItemString(info, "noData")) {
        Variant converted;
        if (!FromPython(noData, &converted))
            return false;
        set->SetProperty(RasterDB::c_name_PAF_RasterInfo_NoData, converted);
    }
    // Both sizes take the same path, each stored as VT_I4 under its own property name. The
    // protocol has refused bools and non-integers, so the conversion can still fail on a number
    // too large for a long.
    for (auto [key, name] : {std::pair{"width", RasterDB::c_name_PAF_RasterInfo_Width},
                             std::pair{"height", RasterDB::c_name_PAF_RasterInfo_Height}})
        if (PyObject* size = PyDict_GetItemString(info, key)) {
            const long number = PyLong_AsLong(size);
            if (PyErr_Occurred())
                return false;
            set->SetProperty(name, Variant(static_cast<LONG>(number), VT_I4));
        }
    if (PyObject* definition = PyDict_GetItemString(info, "spatialReference")) {
        ComPtr<ISpatialReference> system = SpatialReferenceOf(script, definition);
        if (!system)
            return false;
        set->SetProperty(RasterDB::c_name_PAF_RasterInfo_SpatialReference, Variant(QueryTo<IUnknown>(system.Get()).Get()));
    }
    if (PyObject* corners = PyDict_GetItemString(info, "extent")) {
        double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
        // The protocol has made this a tuple of exactly four floats, which the format string
        // needs.
        if (!PyArg_ParseTuple(corners, "dddd", &xmin, &ymin, &xmax, &ymax))
            return false;
        auto extent = CreateObject<IEnvelope>(CLSID_Envelope);
        extent->PutCoords(xmin, ymin, xmax, ymax);
        set->SetProperty(RasterDB::c_name_PAF_RasterInfo_Extent, Variant(QueryTo<IUnknown>(extent.Get()).Get()));
    }
    value = Variant(QueryTo<IUnknown>(set.Get()).Get());
    return true;
}

PyObject* TopLeftOf(IPnt* topLeft)
{
    double x = 0, y = 0;
    if (topLeft)
        topLeft->QueryCoords(&x, &y);
    return Py_BuildValue("(ll)", static_cast<long>(x), static_cast<long>(y));
}

// {name i: convert(element i of array)} over the names.
template <class Convert>
PyObject* InputsDict(IStringArray* names, IArray* array, Convert&& convert)
{
    Ref dict(PyDict_New());
    LONG count = 0;
    // No names, or a count that cannot be read, gives an empty dict and not a failure.
    if (!dict || !names || FAILED(names->get_Count(&count)))
        return dict.Detach();
    for (LONG i = 0; i < count; ++i) {
        BSTR name = nullptr;
        // A name that cannot be read is skipped, but i still advances, so later names stay paired
        // with their own array elements.
        if (FAILED(names->get_Element(i, &name)))
            continue;
        Ref key(TextObject(name));
        SysFreeString(name);
        // PyDict_SetItem takes references of its own, so key and value release theirs at the end
        // of each round. A name that occurs twice keeps the later element.
        Ref value(ElementOf(array, i, convert));
        if (!key || !value || PyDict_SetItem(dict.Get(), key.Get(), value.Get()) < 0)
            return nullptr;
    }
    return dict.Detach();
}

}  // namespace

PythonRasterFunctionHost::~PythonRasterFunctionHost()
{
    // Without a script the interpreter may never have been started, so the lock is taken only when
    // there is a reference to release. The count may be changed only under that lock.
    if (m_script) {
        GilLock lock;
        Py_DECREF(AsObject(m_script));
    }
}

// Runs call with the loaded script under the interpreter's lock. While no class is loaded it
// answers E_PENDING before Python is touched.
template <class Call>
HRESULT PythonRasterFunctionHost::WithScript(Call&& call)
{
    if (!m_script)
        return E_PENDING;
    // The order matters: locals are destroyed in reverse, so the working folder is put back while
    // this thread still holds the lock.
    GilLock lock;
    WorkingFolderKept folder;
    // Answer runs under the lock and clears the exception it reports, so none is left for the next
    // call on this thread. A pending exception overrides even S_OK.
    return GuardedCall([&] { return Answer(call(AsObject(m_script))); });
}

// Makes a new instance on every call and answers S_OK when the module was read afresh, S_FALSE
// when the process already had it unchanged. Modules are shared by path, so even the first load of
// a new host object can answer S_FALSE. WithScript cannot be used here, as it refuses while no
// script is loaded.
HRESULT PythonRasterFunctionHost::LoadClass(VARIANT module, LPCWSTR className, LONG flags)
{
    if (module.vt != VT_BSTR || !module.bstrVal || !module.bstrVal[0] || !className || !className[0])
        return E_INVALIDARG;
    HRESULT hr = EnsureInterpreter();
    if (FAILED(hr))
        return hr;
    GilLock lock;
    WorkingFolderKept folder;
    return GuardedCall([&]() -> HRESULT {
        Ref path(TextObject(module.bstrVal));
        Ref name(TextObject(className));
        Ref loaded(path && name ? PyObject_CallMethod(ProtocolModule(), "load_class", "OO", path.Get(), name.Get())
                                : nullptr);
        PyObject* instance = nullptr;
        int fresh = 0;
        // The O format lends the instance out of the tuple, so loaded must outlive its use; the
        // Script made next takes its own reference. The p format stores the truth of fresh as an
        // int.
        if (!loaded || !PyArg_ParseTuple(loaded.Get(), "Op", &instance, &fresh))
            return ReportPythonError();
        Ref script(PyObject_CallMethod(ProtocolModule(), "Script", "OO", path.Get(), instance));
        if (!script)
            return ReportPythonError();
        // The old script is released only once the new one exists, so a load that fails leaves the
        // previous class in use.
        if (m_script)
            Py_DECREF(AsObject(m_script));
        // Noted at load time so that SelectBlockInputs can answer for a class without this method
        // and never take the lock.
        m_selectsInputs = PyObject_HasAttrString(instance, "select_inputs") != 0;
        m_script = reinterpret_cast<struct _object*>(script.Detach());
        return fresh ? S_OK : S_FALSE;
    });
}

HRESULT PythonRasterFunctionHost::GetAttributes(IPropertySet** attributes)
{
    if (!attributes)
        return E_POINTER;
    *attributes = nullptr;
    return WithScript([&](PyObject* script) {
        Ref result(PyObject_CallMethod(script, "attributes", nullptr));
        // None leaves the caller's pointer NULL with S_OK. The S_OK below also follows a call that
        // raised, because WithScript puts the pending exception first.
        if (result && result.Get() != Py_None)
            PropertySetOf(result.Get(), attributes);
        return S_OK;
    });
}

HRESULT PythonRasterFunctionHost::GetParameterInfo(IArray** descriptions)
{
    if (!descriptions)
        return E_POINTER;
    *descriptions = nullptr;
    return WithScript([&](PyObject* script) {
        Ref result(PyObject_CallMethod(script, "parameters", nullptr));
        if (!result)
            return E_FAIL;
        auto array = CreateObject<IArray>(CLSID_Array);
        // Script.parameters builds a real list, so the unchecked PyList_GET_ITEM may be used;
        // result keeps the lent items alive. The caller's pointer is set after the last item, so a
        // failure midway leaves it NULL.
        const Py_ssize_t count = PyList_Size(result.Get());
        for (Py_ssize_t i = 0; i < count; ++i) {
            ComPtr<IPropertySet> description;
            if (!PropertySetOf(PyList_GET_ITEM(result.Get(), i), description.Put()))
                return E_FAIL;
            array->Add(description.Get());
        }
        *descriptions = array.Detach();
        return S_OK;
    });
}

HRESULT PythonRasterFunctionHost::GetOptions(IPropertySet* arguments, IPropertySet** options)
{
    if (!options)
        return E_POINTER;
    *options = nullptr;
    return WithScript([&](PyObject* script) {
        Ref values(DictOf(arguments));
        // When the arguments cannot be made into a dict, the script is not called and result stays
        // empty.
        Ref result(values ? PyObject_CallMethod(script, "options", "O", values.Get()) : nullptr);
        if (result && result.Get() != Py_None)
            PropertySetOf(result.Get(), options);
        return S_OK;
    });
}

HRESULT PythonRasterFunctionHost::UpdateRasterInfo(IPropertySet* arguments, IStringArray* names, IArray* descriptions,
                                                   IArray* keyProperties, IArray* preloadedBlocks, IRasterInfo* output)
{
    if (!output)
        return E_INVALIDARG;
    return WithScript([&](PyObject* script) {
        Ref values(DictOf(arguments));
        // The three dicts are built from the same names, so the loop below can look up each
        // input's key properties and preloaded block under the name it has in inputs.
        Ref inputs(InputsDict(names, descriptions, InputInfo));
        Ref keys(InputsDict(names, keyProperties,
                            [](IUnknown* set) { return DictOf(QueryTo<IPropertySet>(set).Get()); }));
        Ref preloaded(InputsDict(names, preloadedBlocks, InputBlockOf));
        Ref described(InfoDict(output));
        if (!values || !inputs || !keys || !preloaded || !described)
            return E_FAIL;
        // Each input's description carries its key properties and, for a single raster, its
        // preloaded pixels (None when its parameter did not ask for them).
        PyObject* name = nullptr;
        PyObject* info = nullptr;
        Py_ssize_t position = 0;
        // PyDict_Next needs a dict that does not grow while it is walked: only the dicts inside
        // inputs get new keys, not inputs itself. An input that is a list of rasters or None is no
        // dict and is passed over.
        while (PyDict_Next(inputs.Get(), &position, &name, &info))
            if (PyDict_Check(info) && (PyDict_SetItemString(info, "keyMetadata", PyDict_GetItem(keys.Get(), name)) < 0 ||
                                       PyDict_SetItemString(info, "block", PyDict_GetItem(preloaded.Get(), name)) < 0))
                return E_FAIL;
        Ref result(PyObject_CallMethod(script, "update_raster_info", "OOO", values.Get(), inputs.Get(), described.Get()));
        return result && ApplyInfo(result.Get(), output) ? S_OK : E_FAIL;
    });
}

HRESULT PythonRasterFunctionHost::SelectBlockInputs(IPnt* topLeft, IRasterProps* output, IPixelBlock* block,
                                                    IPropertySet** selection)
{
    if (!selection)
        return E_POINTER;
    *selection = nullptr;
    if (!block)
        return E_INVALIDARG;
    // A NULL selection with S_OK stands for all inputs. While no script is loaded the test fails
    // and WithScript gives its E_PENDING.
    if (m_script && !m_selectsInputs)
        return S_OK;
    return WithScript([&](PyObject* script) {
        LONG bands = 0, width = 0, height = 0;
        block->get_Planes(&bands);
        block->get_Width(&width);
        block->get_Height(&height);
        Ref corner(TopLeftOf(topLeft));
        // Rows come before columns, as in numpy: three bands of 256 columns and 128 rows give (3,
        // 128, 256).
        Ref shape(Py_BuildValue("(lll)", static_cast<long>(bands), static_cast<long>(height), static_cast<long>(width)));
        Ref result(corner && shape ? PyObject_CallMethod(script, "select_inputs", "OO", corner.Get(), shape.Get())
                                   : nullptr);
        if (!result)
            return E_FAIL;
        // None keeps the selection NULL, which is not the same as an empty list: that gives a
        // property set without entries, one that names no input.
        if (result.Get() == Py_None)
            return S_OK;
        auto chosen = CreateObject<IPropertySet>(CLSID_PropertySet);
        if (PyDict_Check(result.Get())) {
            PyObject* name = nullptr;
            PyObject* info = nullptr;
            Py_ssize_t position = 0;
            while (PyDict_Next(result.Get(), &position, &name, &info)) {
                Variant value;
                if (!SelectedValueOf(script, info, value))
                    return E_FAIL;
                chosen->SetProperty(TextOf(name).c_str(), value);
            }
        } else {
            // After the protocol's check, what is neither None nor a dict is a list of names:
            // ["A", "B"] becomes two properties, both true.
            const Py_ssize_t count = PyList_Size(result.Get());
            for (Py_ssize_t i = 0; i < count; ++i)
                chosen->SetProperty(TextOf(PyList_GET_ITEM(result.Get(), i)).c_str(), Variant(true));
        }
        *selection = chosen.Detach();
        return S_OK;
    });
}

HRESULT PythonRasterFunctionHost::UpdatePixels(IStringArray* names, IArray* blocks, IPnt* topLeft,
                                               IRasterProps* output, IPropertySet* options, IPixelBlock* block)
{
    if (!block)
        return E_INVALIDARG;
    return WithScript([&](PyObject* script) {
        Ref inputs(InputsDict(names, blocks, InputBlockOf));
        Ref corner(TopLeftOf(topLeft));
        // The planes and masks are arrays over the block's own memory, so the script's pixels are
        // in the block when update_pixels returns and nothing is copied back here.
        Ref planes, masks, described;
        if (!inputs || !corner || !OutputBlock(block, &planes, &masks, &described))
            return E_FAIL;
        Ref written(PyObject_CallMethod(script, "update_pixels", "OOOOO", corner.Get(), inputs.Get(), described.Get(),
                                        planes.Get(), masks.Get()));
        if (!written)
            return E_FAIL;
        // Script.update_pixels returns exactly True or False, so comparing with the single Py_True
        // object is enough. False comes from a script that returned None; the planes are then not
        // written and the caller gets S_FALSE.
        return written.Get() == Py_True ? S_OK : S_FALSE;
    });
}

HRESULT PythonRasterFunctionHost::UpdateKeyMetadata(IStringArray* names, LONG band, IPropertySet* properties)
{
    if (!properties)
        return E_INVALIDARG;
    return WithScript([&](PyObject* script) {
        Ref nameList(ListOf(names));
        Ref values(DictOf(properties));
        Ref result(nameList && values ? PyObject_CallMethod(script, "update_key_metadata", "OlO", nameList.Get(),
                                                            static_cast<long>(band), values.Get())
                                      : nullptr);
        // The dict that comes back is handed over whole, so a script returns the properties it
        // wants kept as well as those it changes. For a class without the method it is the dict
        // built from properties, unchanged.
        return result && ReplaceProperties(properties, result.Get()) ? S_OK : E_FAIL;
    });
}

TOVI_PLATFORM_CLASS(CLSID_GPPythonRasterFunction, PythonRasterFunctionHost)
