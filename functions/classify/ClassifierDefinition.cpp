/*
 * Turns a JSON classifier definition into the fields that a Classifier works from. A file is read
 * whole, parsed and handed to ReadDefinition, which picks the first entry with a known classifier
 * name and passes it to ReadDefinitionObject. That settles the feature count first, then reads the
 * classes, then the scaling ranges, and last the part its type needs: class statistics, a libsvm
 * model or the encoded bytes of a forest. Each later step checks its array sizes against the
 * earlier ones, so the order matters. A failing step ends the read with its HRESULT, and fields
 * filled before it keep their values.
 */
#include "functions/classify/ClassifierDefinition.h"

#include "platform/framework/BString.h"
#include "platform/framework/ComCall.h"
#include "platform/framework/FileStream.h"
#include "platform/raster/FunctionArgumentUtil.h"
#include "platform/win/winbase.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>

namespace {

// A definition file larger than this is refused before it is read: a hostile or damaged file
// would otherwise be read whole into memory.
constexpr ULONGLONG c_maxFileBytes = ULONGLONG(1) << 30;
// A compressed model larger than this is refused before anything is decoded: a definition from
// others would otherwise have the library reserve up to 2 GB on the word of one number.
constexpr LONG c_maxModelBytes = 256 << 20;

// The position of a name is cast to ClassifierType, so the order must follow that enumeration.
constexpr const wchar_t* c_classifierNames[] = {L"MaximumLikelihood", L"SupportVector", L"IsoCluster",
                                                 L"RandomTrees"};
// Positions serve directly as libsvm's svm_type codes, from C_SVC = 0 to NU_SVR = 4; reordering
// would select another formulation without any error.
constexpr const wchar_t* c_svmTypes[] = {L"c_svc", L"nu_svc", L"one_class", L"epsilon_svr", L"nu_svr"};
// These positions are libsvm's kernel_type codes in the same way: "rbf" at position 2 is RBF.
constexpr const wchar_t* c_kernelTypes[] = {L"linear", L"polynomial", L"rbf", L"sigmoid", L"precomputed"};

// ---- JSON lookups: true when the member is there and of the kind asked -------------------------

// The found flag is read after the lookup ran (an argument passed by value would not be).
bool Found(HRESULT hr, const VARIANT_BOOL* found) { return SUCCEEDED(hr) && *found; }

bool GetLong(IJSONObject* object, const wchar_t* name, LONG* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    return Found(object->GetLong(name, value, &found), &found);
}

bool GetDouble(IJSONObject* object, const wchar_t* name, double* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    return Found(object->GetDouble(name, value, &found), &found);
}

// A member that is found but holds a null string counts as missing, so a caller may use the text
// without a null test of its own.
bool GetText(IJSONObject* object, const wchar_t* name, BSTR* value)
{
    VARIANT_BOOL found = VARIANT_FALSE;
    return Found(object->GetString(name, value, &found), &found) && *value;
}

// Empties the pointer on any failed lookup, so that callers need to test only the pointer.
ComPtr<IJSONArray> GetArray(IJSONObject* object, const wchar_t* name)
{
    ComPtr<IJSONArray> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (!Found(object->GetArray(name, array.Put(), &found), &found))
        array.Reset();
    return array;
}

ComPtr<IJSONObject> ElementObject(IJSONArray* array, LONG index)
{
    ComPtr<IJSONObject> element;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (!Found(array->GetObject(index, element.Put(), &found), &found))
        element.Reset();
    return element;
}

// A count that cannot be read is taken as 0, which callers then treat as an empty array.
LONG CountOf(IJSONArray* array)
{
    LONG count = 0;
    return SUCCEEDED(array->get_Count(&count)) ? count : 0;
}

HRESULT GetElement(IJSONArray* array, LONG index, double* value, VARIANT_BOOL* found)
{
    return array->GetDouble(index, value, found);
}

// The overload is chosen by the vector's element type: label and count arrays are int for libsvm,
// while the JSON call fills a LONG, hence the local in between.
HRESULT GetElement(IJSONArray* array, LONG index, int* value, VARIANT_BOOL* found)
{
    LONG element = 0;
    const HRESULT hr = array->GetLong(index, &element, found);
    *value = element;
    return hr;
}

// An array of numbers: E_POINTER for a NULL object, E_FAIL for a missing array or an element of
// another kind.
template <class T>
HRESULT ReadFromJson(IJSONObject* object, const wchar_t* name, std::vector<T>* values)
{
    if (!object)
        return E_POINTER;
    ComPtr<IJSONArray> array = GetArray(object, name);
    if (!array)
        return E_FAIL;
    // Sized once before the loop, so the element addresses passed to GetElement stay valid. An
    // empty array is a success with no values; after a failure the vector is partly filled and
    // must not be used.
    values->assign(static_cast<size_t>(CountOf(array.Get())), T{});
    for (LONG i = 0; i < static_cast<LONG>(values->size()); ++i) {
        VARIANT_BOOL found = VARIANT_FALSE;
        if (!Found(GetElement(array.Get(), i, &(*values)[i], &found), &found))
            return E_FAIL;
    }
    return S_OK;
}

// The comparison is exact, including case. Null or unknown text gives -1, which callers must test
// before using the result as a code.
template <size_t N>
int PositionOf(const wchar_t* const (&names)[N], const wchar_t* text)
{
    for (size_t i = 0; i < N; ++i)
        if (text && std::wcscmp(names[i], text) == 0)
            return static_cast<int>(i);
    return -1;
}

// A colour component drawn for a class that gives none of its own.
short RandomComponent()
{
    // One generator per thread, seeded on first use, so that concurrent reads need no lock; the
    // remainder keeps the result in 0 to 255.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return static_cast<short>(generator() % 256);
}

// ---- The support-vector model ----------------------------------------------------------------------

// A new malloc'ed copy of values, which must hold count elements.
template <class T>
HRESULT AllocateFill(T** out, size_t count, const std::vector<T>& values)
{
    // The count is what libsvm will index, so a shorter array would be read past its end. The
    // block comes from calloc because libsvm releases model arrays with free. For count 0 one
    // element is still allocated, since calloc(0) may return null and would look like a lack of
    // memory.
    if (count != values.size())
        return E_FAIL;
    *out = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
    if (!*out)
        return E_OUTOFMEMORY;
    std::copy(values.begin(), values.end(), *out);
    return S_OK;
}

// An optional array of count elements: S_FALSE when absent or not all numbers, E_FAIL when its
// count differs.
template <class T>
HRESULT ReadOptional(IJSONObject* definition, const wchar_t* name, size_t count, T** out)
{
    std::vector<T> values;
    // S_FALSE passes a FAILED test, so the caller carries on and the model's pointer stays null,
    // as libsvm expects of an absent array.
    if (FAILED(ReadFromJson(definition, name, &values)))
        return S_FALSE;
    return AllocateFill(out, count, values);
}

// The kernel parameters of the model's kernel type.
HRESULT ReadKernel(IJSONObject* definition, svm_parameter* parameter)
{
    BString text;
    if (!GetText(definition, L"svm_type", &text) || (parameter->svm_type = PositionOf(c_svmTypes, text)) < 0)
        return E_INVALIDARG;
    if (!GetText(definition, L"kernel_type", &text) ||
        (parameter->kernel_type = PositionOf(c_kernelTypes, text)) < 0)
        return E_INVALIDARG;
    const int kernel = parameter->kernel_type;
    if (kernel == POLY) {
        // A polynomial model without a degree is accepted and gets degree 0; a missing coef0 is
        // tolerated too, whereas gamma is required by each kernel that uses it.
        LONG degree = 0;
        GetLong(definition, L"degree", &degree);
        parameter->degree = degree;
    }
    if ((kernel == POLY || kernel == RBF || kernel == SIGMOID) && !GetDouble(definition, L"gamma", &parameter->gamma))
        return E_INVALIDARG;
    if (kernel == POLY || kernel == SIGMOID)
        GetDouble(definition, L"coef0", &parameter->coef0);
    return S_OK;
}

// The class labels and per-class counts that a classification model's prediction reads: present,
// and the counts adding up to the support vectors.
HRESULT CheckClassification(const svm_model& model)
{
    // Regression and one-class models predict without labels or per-class counts, so those may be
    // absent for them.
    if (model.param.svm_type != C_SVC && model.param.svm_type != NU_SVC)
        return S_OK;
    if (!model.label || !model.nSV)
        return E_FAIL;
    // libsvm walks the support vectors class by class using these counts, so a sum above l would
    // run past the arrays: counts 3 and 5 need l = 8. The 64-bit total keeps large counts from
    // wrapping.
    long long total = 0;
    for (int i = 0; i < model.nr_class; ++i) {
        if (model.nSV[i] < 0)
            return E_FAIL;
        total += model.nSV[i];
    }
    return total == model.l ? S_OK : E_FAIL;
}

// One support vector: its coefficients into column i, its features into nodes.
HRESULT ReadSupportVector(IJSONArray* vectors, LONG i, svm_model* model, size_t featureCount, svm_node* nodes)
{
    ComPtr<IJSONObject> element = ElementObject(vectors, i);
    if (!element)
        return E_INVALIDARG;
    std::vector<double> values;
    HRESULT hr = ReadFromJson(element.Get(), L"sv_coeff", &values);
    if (FAILED(hr))
        return hr;
    // A vector takes part in nr_class - 1 pairings and carries one coefficient for each. With one
    // class the array must be present but empty.
    if (values.size() != static_cast<size_t>(model->nr_class - 1))
        return E_FAIL;
    for (size_t j = 0; j < values.size(); ++j)
        model->sv_coef[j][i] = values[j];
    // A precomputed kernel is refused here, once a vector is met; a model of that kernel without
    // support vectors does not reach this test.
    if (model->param.kernel_type == PRECOMPUTED)
        return E_NOTIMPL;
    if (FAILED(hr = ReadFromJson(element.Get(), L"vector", &values)))
        return hr;
    if (values.size() != featureCount)
        return E_FAIL;
    for (size_t p = 0; p < featureCount; ++p)
        nodes[p] = svm_node{static_cast<int>(p), values[p]};
    // libsvm reads nodes until index -1, so each vector needs this terminator in its extra slot.
    // Feature indices start at 0, the same numbering ComputeSVClassValue uses for the sample.
    nodes[featureCount] = svm_node{-1, 0.0};
    return S_OK;
}

// The support vectors, in one block of nodes that the model owns (libsvm frees only the first).
HRESULT ReadSupportVectors(IJSONArray* vectors, svm_model* model, size_t featureCount)
{
    const auto l = static_cast<size_t>(model->l);
    const auto k = static_cast<size_t>(model->nr_class);
    // The tables of pointers are zeroed, so a return halfway through leaves null where an array
    // was not yet allocated.
    if (!(model->sv_coef = static_cast<double**>(std::calloc(k > 1 ? k - 1 : 1, sizeof(double*)))) ||
        !(model->SV = static_cast<svm_node**>(std::calloc(l ? l : 1, sizeof(svm_node*)))))
        return E_OUTOFMEMORY;
    for (size_t j = 0; j + 1 < k; ++j)
        if (!(model->sv_coef[j] = static_cast<double*>(std::calloc(l ? l : 1, sizeof(double)))))
            return E_OUTOFMEMORY;
    if (l == 0)
        return S_OK;
    // Each vector takes featureCount + 1 nodes, the last for the terminator. With 2 features,
    // vector 3 starts at node 9.
    auto* nodes = static_cast<svm_node*>(std::calloc(l * (featureCount + 1), sizeof(svm_node)));
    if (!nodes)
        return E_OUTOFMEMORY;
    // Tells libsvm that the node block belongs to the model and is to be freed with it.
    model->free_sv = 1;
    for (size_t i = 0; i < l; ++i)
        model->SV[i] = nodes + i * (featureCount + 1);
    for (LONG i = 0; i < model->l; ++i) {
        const HRESULT hr = ReadSupportVector(vectors, i, model, featureCount, model->SV[i]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT ReadFromJson(IJSONObject* definition, size_t featureCount, SvmModel* out)
{
    // The model belongs to *out from the start, so the early returns below need no cleanup. Zeroed
    // memory leaves the parameters and pointers not read at 0 or null. What *out holds is usable
    // only after S_OK.
    out->reset(static_cast<svm_model*>(std::calloc(1, sizeof(svm_model))));
    svm_model* model = out->get();
    if (!model)
        return E_OUTOFMEMORY;
    HRESULT hr = ReadKernel(definition, &model->param);
    if (FAILED(hr))
        return hr;
    LONG k = 0, l = 0;
    if (!GetLong(definition, L"nr_class", &k) || !GetLong(definition, L"total_sv", &l))
        return E_INVALIDARG;
    // A model with no class or a negative vector count would size the arrays below from a wrapped count.
    if (k < 1 || l < 0)
        return E_FAIL;
    // One class is what training on samples of a single class writes: a classifying model then
    // predicts its only label without a coefficient. The other types predict from the first
    // coefficient array and the first rho, which a model of one class does not hold, and would
    // read past them.
    if (k == 1 && model->param.svm_type != C_SVC && model->param.svm_type != NU_SVC)
        return E_FAIL;
    // One rho per pair of classes: 4 classes need 6, and a single class needs an array that is
    // present but empty.
    const auto pairs = static_cast<size_t>(k) * static_cast<size_t>(k - 1) / 2;
    std::vector<double> rho;
    if (FAILED(hr = ReadFromJson(definition, L"rho", &rho)) || FAILED(hr = AllocateFill(&model->rho, pairs, rho)))
        return hr;
    // Set before the steps below, because CheckClassification and ReadSupportVectors size their
    // loops by it.
    model->nr_class = k;
    // Absent arrays pass here, but one of the wrong length fails. CheckClassification afterwards
    // insists on label and nr_sv for the classifying types.
    if (FAILED(hr = ReadOptional(definition, L"label", static_cast<size_t>(k), &model->label)) ||
        FAILED(hr = ReadOptional(definition, L"probA", pairs, &model->probA)) ||
        FAILED(hr = ReadOptional(definition, L"probB", pairs, &model->probB)) ||
        FAILED(hr = ReadOptional(definition, L"nr_sv", static_cast<size_t>(k), &model->nSV)))
        return hr;
    ComPtr<IJSONArray> vectors = GetArray(definition, L"SV");
    if (!vectors || CountOf(vectors.Get()) != l)
        return E_FAIL;
    // Stored only once the SV array is known to hold that many entries, and before
    // CheckClassification compares the per-class counts with it.
    model->l = l;
    if (FAILED(hr = CheckClassification(*model)))
        return hr;
    return ReadSupportVectors(vectors.Get(), model, featureCount);
}

// ---- The random-trees bytes --------------------------------------------------------------------------

HRESULT ReadFromJson(IJSONObject* definition, std::vector<unsigned char>* bytes)
{
    bytes->clear();
    LONG size = 0;
    if (!GetLong(definition, L"SizeOfByteArray", &size))
        return E_INVALIDARG;
    ComPtr<IJSONArray> strings = GetArray(definition, L"ByteArrayAsArrayOfStrings");
    // The declared size is tested before any string is decoded, since it is the limit up to which
    // DecodeBase64Url lets the buffer grow.
    if (!strings || size < 0 || size > c_maxModelBytes)
        return E_FAIL;
    for (LONG j = 0, count = CountOf(strings.Get()); j < count; ++j) {
        BString text;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (!Found(strings->GetString(j, &text, &found), &found))
            return E_FAIL;
        const std::string narrow = WideToUtf8(text ? static_cast<BSTR>(text) : L"", text.Length());
        // The buffer and its size limit are shared by all the strings, each appending where the
        // previous one stopped.
        if (FAILED(DecodeBase64Url(narrow.data(), narrow.size(), static_cast<size_t>(size), bytes)))
            return E_FAIL;
    }
    // Bytes the strings do not give would be taken for part of the model.
    if (bytes->size() != static_cast<size_t>(size)) {
        bytes->clear();
        return E_FAIL;
    }
    return S_OK;
}

// The URL-safe alphabet, with '-' and '_' as 62 and 63. Any other character gives -1, including
// the padding sign '=', so padded text is refused.
int Base64UrlValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    return c == '-' ? 62 : c == '_' ? 63 : -1;
}

}  // namespace

// Appends to bytes without clearing it, up to size bytes in total. After E_FAIL the groups decoded
// before the bad character are still in the buffer.
HRESULT DecodeBase64Url(const char* text, size_t length, size_t size, std::vector<unsigned char>* bytes)
{
    // Only whole groups of four characters are decoded; one to three characters left at the end
    // are passed over without an error.
    for (size_t g = 0; g + 4 <= length; g += 4) {
        int v[4];
        for (int c = 0; c < 4; ++c)
            if ((v[c] = Base64UrlValue(static_cast<unsigned char>(text[g + c]))) < 0)
                return E_FAIL;
        // Four 6-bit values make three bytes: "TWFu" gives 19, 22, 5, 46 and so 19 * 4 + 1 = 77, 6
        // * 16 + 1 = 97 and 1 * 64 + 46 = 110.
        const unsigned char group[3] = {static_cast<unsigned char>(v[0] * 4 + v[1] / 16),
                                        static_cast<unsigned char>((v[1] % 16) * 16 + v[2] / 4),
                                        static_cast<unsigned char>((v[2] % 4) * 64 + v[3])};
        // Bytes beyond size are dropped, which takes the place of padding: for size 4, eight
        // characters decode to 6 bytes and the last two are ignored.
        for (unsigned char byte : group)
            if (bytes->size() < size)
                bytes->push_back(byte);
    }
    return S_OK;
}

HRESULT ClassifierDefinition::ReadDefinitionFile(const wchar_t* path)
{
    if (!path)
        return E_INVALIDARG;
    return GuardedCall([&] {
        std::string text;
        HRESULT hr = ReadWholeFile(path, &text, c_maxFileBytes);
        if (FAILED(hr))
            return hr;
        auto json = CreateObject<IJSONObject>(CLSID_JSONObject);
        hr = json->Parse(Utf8ToWide(text.data(), text.size()).c_str());
        return FAILED(hr) ? hr : ReadDefinition(json.Get());
    });
}

HRESULT ClassifierDefinition::ReadDefinition(IJSONObject* definition)
{
    if (!definition)
        return E_FAIL;
    return GuardedCall([&] {
        // Cleared first, so that a definition refused before its classes are read does not keep
        // those of an earlier read.
        classes.clear();
        LONG version = 0;
        if (!GetLong(definition, L"FileVersion", &version) || version <= 2)
            return E_INVALIDARG;
        ComPtr<IJSONArray> definitions = GetArray(definition, L"Definitions");
        if (!definitions || CountOf(definitions.Get()) < 1)
            return E_INVALIDARG;
        for (LONG i = 0, count = CountOf(definitions.Get()); i < count; ++i) {
            ComPtr<IJSONObject> element = ElementObject(definitions.Get(), i);
            BString name;
            if (!element || !GetText(element.Get(), L"Classifier", &name))
                return E_INVALIDARG;
            const int known = PositionOf(c_classifierNames, name);
            // Entries with an unknown classifier name are skipped, while the first known one
            // decides the result: if it fails to read, later entries are not tried.
            if (known < 0)
                continue;
            classifierType = static_cast<ClassifierType>(known);
            return ReadDefinitionObject(element.Get());
        }
        return E_INVALIDARG;
    });
}

HRESULT ClassifierDefinition::ReadDefinitionObject(IJSONObject* definition)
{
    VARIANT_BOOL segmented = VARIANT_FALSE, found = VARIANT_FALSE;
    if (!Found(definition->GetBoolean(L"RasterIsSegmented", &segmented, &found), &found))
        return E_INVALIDARG;
    isSegmented = segmented != VARIANT_FALSE;
    LONG featureCount = 0;
    if (isSegmented) {
        const HRESULT hr = usedAttributes.ReadFromJson(definition);
        if (FAILED(hr))
            return hr;
        // For a segmented raster the features are the active attributes rather than the bands, so
        // NumberBands is not read.
        featureCount = usedAttributes.NumActiveCols();
    } else if (!GetLong(definition, L"NumberBands", &featureCount)) {
        return E_INVALIDARG;
    }
    // A negative count sizes no feature vector: taken as one, it would size the arrays read next.
    if (featureCount < 0)
        return E_FAIL;
    HRESULT hr = ReadClasses(definition);
    if (FAILED(hr))
        return hr;
    // Cleared for every type, because ComputeMLClassValue scales its input whenever mins is not
    // empty; ranges left from an earlier read would distort a maximum likelihood result.
    mins.clear();
    maxs.clear();
    if (classifierType == SupportVectorClassifier || classifierType == IsoClusterClassifier) {
        if (FAILED(hr = ReadFromJson(definition, L"Mins", &mins)) || FAILED(hr = ReadFromJson(definition, L"Maxs", &maxs)))
            return hr;
        // Classifier::Scaled indexes maxs and the feature vector by the size of mins, so all three
        // lengths must agree.
        if (mins.size() != static_cast<size_t>(featureCount) || maxs.size() != mins.size())
            return E_FAIL;
    }
    for (MLClassItem& item : classes)
        item.numBands = featureCount;
    if (classifierType == MaximumLikelihoodClassifier || classifierType == IsoClusterClassifier)
        return ReadStatistics(definition, featureCount);
    if (classifierType == SupportVectorClassifier)
        return ReadFromJson(definition, mins.size(), &svmModel);
    // Only random trees is left here. The bytes are decoded but not interpreted;
    // Classifier::LoadTrees builds the forest from them later.
    return ReadFromJson(definition, &treesBytes);
}

HRESULT ClassifierDefinition::ReadClasses(IJSONObject* definition)
{
    ComPtr<IJSONArray> array = GetArray(definition, L"Classes");
    if (!array)
        return E_INVALIDARG;
    const LONG count = CountOf(array.Get());
    if (count < 1)
        return E_FAIL;
    classes.assign(static_cast<size_t>(count), MLClassItem{});
    for (LONG j = 0; j < count; ++j) {
        MLClassItem& item = classes[j];
        ComPtr<IJSONObject> element = ElementObject(array.Get(), j);
        if (!element || !GetLong(element.Get(), L"ClassValue", &item.classValue))
            return E_INVALIDARG;
        BString name;
        // The name is optional: a class of value 7 without one is called "7".
        if (GetText(element.Get(), L"ClassName", &name))
            item.className = String(static_cast<BSTR>(name));
        else
            item.className.Format(L"%d", item.classValue);
        // A component left out counts as negative: the class then gets a random colour.
        LONG rgb[3] = {-1, -1, -1};
        GetLong(element.Get(), L"Red", &rgb[0]);
        GetLong(element.Get(), L"Green", &rgb[1]);
        GetLong(element.Get(), L"Blue", &rgb[2]);
        // One negative component replaces all three, so red 10 and green 20 without a blue give an
        // entirely random colour, not a mix.
        if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0)
            for (LONG& component : rgb)
                component = RandomComponent();
        item.red = static_cast<short>(rgb[0]);
        item.green = static_cast<short>(rgb[1]);
        item.blue = static_cast<short>(rgb[2]);
    }
    return S_OK;
}

HRESULT ClassifierDefinition::ReadStatistics(IJSONObject* definition, LONG featureCount)
{
    ComPtr<IJSONArray> statistics = GetArray(definition, L"MLC_Stats");
    if (!statistics)
        return E_INVALIDARG;
    // Statistics carry no class value that is checked; entry k belongs to class k by position, so
    // the counts must match.
    if (CountOf(statistics.Get()) != static_cast<LONG>(classes.size()))
        return E_FAIL;
    const auto n = static_cast<size_t>(featureCount);
    for (size_t k = 0; k < classes.size(); ++k) {
        MLClassItem& item = classes[k];
        ComPtr<IJSONObject> element = ElementObject(statistics.Get(), static_cast<LONG>(k));
        if (!element || !GetDouble(element.Get(), L"LnDet", &item.lnDet))
            return E_INVALIDARG;
        std::vector<double> packed;
        HRESULT hr = ReadFromJson(element.Get(), L"Means", &item.means);
        if (SUCCEEDED(hr))
            hr = ReadFromJson(element.Get(), L"InvCovarMat", &packed);
        if (FAILED(hr))
            return hr;
        // The symmetric matrix is stored as its upper triangle with the diagonal: 3 features need
        // 3 means and 6 matrix values.
        if (item.means.size() != n || packed.size() != n * (n + 1) / 2)
            return E_FAIL;
        item.invCovarMat.assign(n * n, 0.0);
        size_t q = 0;
        // The packed values run row by row from the diagonal: for n = 3 they are (0,0), (0,1),
        // (0,2), (1,1), (1,2), (2,2). Each is written to both halves because ComputeMLClassValue
        // reads the full n by n matrix.
        for (size_t r = 0; r < n; ++r)
            for (size_t s = r; s < n; ++s, ++q)
                item.invCovarMat[r * n + s] = item.invCovarMat[s * n + r] = packed[q];
    }
    return S_OK;
}
