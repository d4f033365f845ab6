// The classifier definition reader: every refusal of a malformed definition (one table of
// mutations of valid definitions), the choice among several definitions, the classes, the
// packed covariance, the support-vector model and the random-trees bytes.
#include "functions/classify/ClassifierDefinition.h"
#include "tests/functions/classify/ClassifyTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// Builds the valid two-class, two-feature definition that many rows of the mutation table start
// from. The matrix is written in full, row by row, so the symmetric 0.5 appears twice. Each call
// returns a new object, so a test may change its copy freely.
Json MaximumLikelihood()
{
    return StatisticsDefinition("MaximumLikelihood", {{{1, 2}, {2, 0.5, 0.5, 1}, 0.3}, {{5, 6}, {1, 0, 0, 1}, 0.0}});
}

Json IsoCluster()
{
    // The means lie between 0 and 1 because ISO cluster scores scaled features: with the range 0
    // to 100 set below, a raw value of 10 becomes 0.1, the first class's mean in the first
    // feature.
    Json definition = StatisticsDefinition("IsoCluster", {{{0.1, 0.2}, {1, 0, 0, 1}, 0.0}, {{0.8, 0.9}, {1, 0, 0, 1}, 0}});
    // Mins and Maxs must hold one entry per feature, two here. The IsoMinsShort, IsoMaxsShort and
    // IsoMaxsMissing rows expect E_FAIL when that does not hold.
    definition["Mins"] = {0, 0};
    definition["Maxs"] = {100, 100};
    return definition;
}

// A linear two-class model of two support vectors over two features.
Json SupportVector()
{
    // The counts depend on each other, and a change to one must be matched in the rest. Two
    // classes form 2 * 1 / 2 = 1 pair, hence one rho; each vector carries nr_class - 1 = 1
    // coefficient; nr_sv adds up to total_sv, 1 + 1 = 2; and each vector has NumberBands = 2
    // values.
    return {{"Classifier", "SupportVector"}, {"RasterIsSegmented", false}, {"NumberBands", 2},
            {"Classes", ClassesOf({1, 2})}, {"Mins", {0, 0}}, {"Maxs", {10, 10}}, {"svm_type", "c_svc"},
            {"kernel_type", "linear"}, {"nr_class", 2}, {"total_sv", 2}, {"rho", {0.5}}, {"label", {1, 2}},
            {"nr_sv", {1, 1}},
            {"SV", {{{"sv_coeff", {1.0}}, {"vector", {0.9, 0.1}}}, {{"sv_coeff", {-1.0}}, {"vector", {0.1, 0.9}}}}}};
}

// A model trained on samples of one class: one label, no rho, no coefficients.
Json SupportVectorOfOneClass()
{
    // The same counting rules with nr_class 1 give 1 * 0 / 2 = 0 entries in rho and 1 - 1 = 0
    // coefficients per vector. The two vectors stay, so nr_sv becomes the single count 2 to match
    // total_sv.
    Json definition = SupportVector();
    definition["nr_class"] = 1;
    definition["rho"] = Json::array();
    definition["label"] = {4};
    definition["nr_sv"] = {2};
    for (Json& vector : definition["SV"])
        vector["sv_coeff"] = Json::array();
    return definition;
}

// Five arbitrary bytes are enough here, because reading a definition only decodes the byte array.
// Whether the bytes hold a forest is found out later, by Classifier::LoadTrees.
Json RandomTrees() { return RandomTreesDefinition({1, 2, 3, 4, 5}, 3, {3, 7}); }

// Runs the reader on a JSON document and returns its code. A test that only wants the code leaves
// the pointer null and the result goes into a local that is dropped; a test that inspects the
// result passes its own object.
HRESULT ReadDocument(const Json& document, ClassifierDefinition* definition = nullptr)
{
    ClassifierDefinition local;
    return (definition ? definition : &local)->ReadDefinition(ToJsonObject(document).Get());
}

// One row of the table below: a valid starting definition, one change to it, and the code the
// reader must then answer. Since the rest of the definition stays valid, the answer can be put
// down to that change.
struct Mutation {
    const char* name;
    // A function rather than a ready object, so each case starts from a freshly built definition
    // and no change carries over into another row.
    Json (*base)();
    // Receives the definition and the document around it. The definition is not yet inside the
    // document at this point, so a row that wants to alter Definitions itself must set it on the
    // document.
    std::function<void(Json& definition, Json& document)> mutate;
    HRESULT expected;
};

// Taking the value as Json lets a row pass a number, a text or a braced list in the same way:
// {0.5, 0.1} arrives as an array of two numbers.
void Set(Json& json, const char* key, const Json& value) { json[key] = value; }

// The two refusal codes are distinct and callers may tell them apart. E_INVALIDARG answers a
// missing scalar key, an unknown name or an element that is no object; E_FAIL answers a list that
// is absent or has the wrong length, and a count out of range. MLC_Stats and Classes differ from
// the other lists: their absence gives E_INVALIDARG. For example, NrSvNotAddingUp sets nr_sv to 2
// + 1 = 3 against a total_sv of 2 and gets E_FAIL. The Valid rows prove that the unchanged bases
// read.
const Mutation c_mutations[] = {
    {"ValidMaximumLikelihood", MaximumLikelihood, [](Json&, Json&) {}, S_OK},
    {"ValidIsoCluster", IsoCluster, [](Json&, Json&) {}, S_OK},
    {"ValidSupportVector", SupportVector, [](Json&, Json&) {}, S_OK},
    {"ValidRandomTrees", RandomTrees, [](Json&, Json&) {}, S_OK},
    {"FileVersion2", MaximumLikelihood, [](Json&, Json& doc) { Set(doc, "FileVersion", 2); }, E_INVALIDARG},
    {"FileVersionMissing", MaximumLikelihood, [](Json&, Json& doc) { doc.erase("FileVersion"); }, E_INVALIDARG},
    {"FileVersion9", MaximumLikelihood, [](Json&, Json& doc) { Set(doc, "FileVersion", 9); }, S_OK},
    {"DefinitionsEmpty", MaximumLikelihood, [](Json&, Json& doc) { Set(doc, "Definitions", Json::array()); },
     E_INVALIDARG},
    {"DefinitionsNoArray", MaximumLikelihood, [](Json&, Json& doc) { Set(doc, "Definitions", 4); }, E_INVALIDARG},
    {"ClassifierUnknown", MaximumLikelihood, [](Json& d, Json&) { Set(d, "Classifier", "Bayes"); }, E_INVALIDARG},
    {"ClassifierOtherCase", MaximumLikelihood, [](Json& d, Json&) { Set(d, "Classifier", "maximumLikelihood"); },
     E_INVALIDARG},
    {"ClassifierMissing", MaximumLikelihood, [](Json& d, Json&) { d.erase("Classifier"); }, E_INVALIDARG},
    {"SegmentedMissing", MaximumLikelihood, [](Json& d, Json&) { d.erase("RasterIsSegmented"); }, E_INVALIDARG},
    {"SegmentedWithoutAttributes", MaximumLikelihood, [](Json& d, Json&) { Set(d, "RasterIsSegmented", true); },
     E_INVALIDARG},
    {"NumberBandsMissing", MaximumLikelihood, [](Json& d, Json&) { d.erase("NumberBands"); }, E_INVALIDARG},
    {"NumberBandsNegative", MaximumLikelihood, [](Json& d, Json&) { Set(d, "NumberBands", -2); }, E_FAIL},
    {"ClassesMissing", MaximumLikelihood, [](Json& d, Json&) { d.erase("Classes"); }, E_INVALIDARG},
    {"ClassesEmpty", MaximumLikelihood, [](Json& d, Json&) { Set(d, "Classes", Json::array()); }, E_FAIL},
    {"ClassNoObject", MaximumLikelihood, [](Json& d, Json&) { d["Classes"][1] = 5; }, E_INVALIDARG},
    {"ClassValueMissing", MaximumLikelihood, [](Json& d, Json&) { d["Classes"][0].erase("ClassValue"); },
     E_INVALIDARG},
    {"StatsMissing", MaximumLikelihood, [](Json& d, Json&) { d.erase("MLC_Stats"); }, E_INVALIDARG},
    {"StatsFewerThanClasses", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"].erase(1); }, E_FAIL},
    {"StatsNoObject", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][0] = 1; }, E_INVALIDARG},
    {"LnDetMissing", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][0].erase("LnDet"); }, E_INVALIDARG},
    {"MeansShort", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][1]["Means"] = {1}; }, E_FAIL},
    {"MeansText", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][1]["Means"] = {1, "x"}; }, E_FAIL},
    {"InvCovarMatShort", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][0]["InvCovarMat"] = {1, 2}; },
     E_FAIL},
    {"InvCovarMatMissing", MaximumLikelihood, [](Json& d, Json&) { d["MLC_Stats"][0].erase("InvCovarMat"); },
     E_FAIL},
    {"IsoMinsShort", IsoCluster, [](Json& d, Json&) { Set(d, "Mins", {0}); }, E_FAIL},
    {"IsoMaxsShort", IsoCluster, [](Json& d, Json&) { Set(d, "Maxs", {1}); }, E_FAIL},
    {"IsoMaxsMissing", IsoCluster, [](Json& d, Json&) { d.erase("Maxs"); }, E_FAIL},
    {"SvmTypeUnknown", SupportVector, [](Json& d, Json&) { Set(d, "svm_type", "C_SVC"); }, E_INVALIDARG},
    {"KernelUnknown", SupportVector, [](Json& d, Json&) { Set(d, "kernel_type", "cubic"); }, E_INVALIDARG},
    {"GammaMissingForRbf", SupportVector, [](Json& d, Json&) { Set(d, "kernel_type", "rbf"); }, E_INVALIDARG},
    {"NrClassMissing", SupportVector, [](Json& d, Json&) { d.erase("nr_class"); }, E_INVALIDARG},
    {"NrClassOne", SupportVectorOfOneClass, [](Json&, Json&) {}, S_OK},
    {"NrClassOneNuSvc", SupportVectorOfOneClass, [](Json& d, Json&) { Set(d, "svm_type", "nu_svc"); }, S_OK},
    {"NrClassOneOneClass", SupportVectorOfOneClass, [](Json& d, Json&) { Set(d, "svm_type", "one_class"); }, E_FAIL},
    {"NrClassOneRegression", SupportVectorOfOneClass, [](Json& d, Json&) { Set(d, "svm_type", "nu_svr"); }, E_FAIL},
    {"NrClassOneWithCoefficient", SupportVectorOfOneClass, [](Json& d, Json&) { d["SV"][0]["sv_coeff"] = {1.0}; },
     E_FAIL},
    {"NrClassZero", SupportVector, [](Json& d, Json&) { Set(d, "nr_class", 0); }, E_FAIL},
    {"TotalSvMissing", SupportVector, [](Json& d, Json&) { d.erase("total_sv"); }, E_INVALIDARG},
    {"TotalSvNegative", SupportVector, [](Json& d, Json&) { Set(d, "total_sv", -1); }, E_FAIL},
    {"TotalSvHuge", SupportVector, [](Json& d, Json&) { Set(d, "total_sv", 2000000000); }, E_FAIL},
    {"RhoMissing", SupportVector, [](Json& d, Json&) { d.erase("rho"); }, E_FAIL},
    {"RhoLong", SupportVector, [](Json& d, Json&) { Set(d, "rho", {0.5, 0.1}); }, E_FAIL},
    {"LabelMissing", SupportVector, [](Json& d, Json&) { d.erase("label"); }, E_FAIL},
    {"LabelShort", SupportVector, [](Json& d, Json&) { Set(d, "label", {1}); }, E_FAIL},
    {"NrSvMissing", SupportVector, [](Json& d, Json&) { d.erase("nr_sv"); }, E_FAIL},
    {"NrSvNotAddingUp", SupportVector, [](Json& d, Json&) { Set(d, "nr_sv", {2, 1}); }, E_FAIL},
    {"ProbALong", SupportVector, [](Json& d, Json&) { Set(d, "probA", {1, 2}); }, E_FAIL},
    {"SvMissing", SupportVector, [](Json& d, Json&) { d.erase("SV"); }, E_FAIL},
    {"SvMoreThanTotal", SupportVector, [](Json& d, Json&) { d["SV"].push_back(d["SV"][0]); }, E_FAIL},
    {"SvNoObject", SupportVector, [](Json& d, Json&) { d["SV"][1] = 3; }, E_INVALIDARG},
    {"SvCoefficientsLong", SupportVector, [](Json& d, Json&) { d["SV"][0]["sv_coeff"] = {1, 2}; }, E_FAIL},
    {"SvVectorShort", SupportVector, [](Json& d, Json&) { d["SV"][1]["vector"] = {1}; }, E_FAIL},
    {"PrecomputedWithVectors", SupportVector, [](Json& d, Json&) { Set(d, "kernel_type", "precomputed"); },
     E_NOTIMPL},
    {"SizeMissing", RandomTrees, [](Json& d, Json&) { d.erase("SizeOfByteArray"); }, E_INVALIDARG},
    {"StringsMissing", RandomTrees, [](Json& d, Json&) { d.erase("ByteArrayAsArrayOfStrings"); }, E_FAIL},
    {"StandardPlus", RandomTrees, [](Json& d, Json&) { d["ByteArrayAsArrayOfStrings"][0] = "AQ+D"; }, E_FAIL},
    {"StandardSlash", RandomTrees, [](Json& d, Json&) { d["ByteArrayAsArrayOfStrings"][0] = "AQ/D"; }, E_FAIL},
    {"Padding", RandomTrees, [](Json& d, Json&) { d["ByteArrayAsArrayOfStrings"][0] = "AQI="; }, E_FAIL},
    {"SizeHuge", RandomTrees, [](Json& d, Json&) { Set(d, "SizeOfByteArray", 2147483647); }, E_FAIL},
    {"SizeZero", RandomTrees, [](Json& d, Json&) { Set(d, "SizeOfByteArray", 0); }, S_OK},
    {"SizeNegative", RandomTrees, [](Json& d, Json&) { Set(d, "SizeOfByteArray", -1); }, E_FAIL},
    {"SizeBeyondTheStrings", RandomTrees, [](Json& d, Json&) { Set(d, "SizeOfByteArray", 7); }, E_FAIL},
    {"NoStringCounts", RandomTrees, [](Json& d, Json&) { d.erase("MaxStringSizeUsed"); d.erase("NumberOfStrings"); },
     S_OK},
};

// Carries no state of its own; it exists so that the test body below runs once per row of the
// table.
class DefinitionMutations : public testing::TestWithParam<Mutation> {};

}  // namespace

TEST_P(DefinitionMutations, AnswerTheExpectedCode)
{
    Json definition = GetParam().base();
    // Version 3 is the default for rows that do not concern the version. It is set before the
    // mutation so that a row can replace or erase it.
    Json document = Json{{"FileVersion", 3}};
    GetParam().mutate(definition, document);
    // The definition is wrapped only after the mutation, because the array holds a copy and later
    // changes to the original would not reach it. DefinitionsEmpty and DefinitionsNoArray have set
    // the key themselves, and their value must survive.
    if (!document.contains("Definitions"))
        document["Definitions"] = Json::array({definition});
    EXPECT_EQ(GetParam().expected, ReadDocument(document));
}

// The row's name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Reader, DefinitionMutations, testing::ValuesIn(c_mutations),
                         [](const testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

TEST(ClassifierDefinition, ReadsTheFirstKnownDefinitionOnly)
{
    // An unknown classifier is an error when it stands alone, as in the ClassifierUnknown row, but
    // is passed over when a known definition follows it.
    Json unknown = MaximumLikelihood();
    unknown["Classifier"] = "Bayes";
    // This one has a known classifier but lacks its statistics. Placed last in the first read it
    // must go unnoticed; placed first in the second read it must decide the outcome.
    Json broken = MaximumLikelihood();
    broken.erase("MLC_Stats");
    ClassifierDefinition definition;
    EXPECT_EQ(S_OK, ReadDocument(Json{{"FileVersion", 3}, {"Definitions", Json::array({unknown, IsoCluster(), broken})}}, &definition));
    EXPECT_EQ(IsoClusterClassifier, definition.classifierType);
    // A known first definition that is refused fails the read, whatever follows it.
    EXPECT_EQ(E_INVALIDARG, ReadDocument(Json{{"FileVersion", 3}, {"Definitions", Json::array({broken, IsoCluster()})}}));
    // A null JSON object is answered with a code of its own, E_FAIL, not the E_INVALIDARG of a
    // document without definitions.
    EXPECT_EQ(E_FAIL, ClassifierDefinition().ReadDefinition(nullptr));
}

TEST(ClassifierDefinition, ExpandsThePackedInverseCovariance)
{
    Json json = StatisticsDefinition("MaximumLikelihood", {{{0, 0, 0}, std::vector<double>(9, 0.0), 1.5}});
    // The packed form stores the upper triangle row by row: 3 * 4 / 2 = 6 numbers for three
    // features, where the full matrix has nine. It replaces the nine zeros given to the helper
    // above.
    json["MLC_Stats"][0]["InvCovarMat"] = {1, 2, 3, 4, 5, 6};
    json["Mins"] = {0, 0, 0};
    json["Maxs"] = {1, 1, 1};
    ClassifierDefinition definition;
    ASSERT_EQ(S_OK, ReadDocument(Document(json), &definition));
    // The six numbers split into rows 1 2 3, then 4 5, then 6. Mirrored across the diagonal they
    // give 1 2 3, 2 4 5 and 3 5 6, so the scoring code can index a full matrix.
    EXPECT_EQ((std::vector<double>{1, 2, 3, 2, 4, 5, 3, 5, 6}), definition.classes[0].invCovarMat);
    EXPECT_EQ(3, definition.FeatureCount());
    EXPECT_EQ(1.5, definition.classes[0].lnDet);
    // Maximum likelihood does not scale: the ranges it carries are not kept.
    EXPECT_TRUE(definition.mins.empty());
}

TEST(ClassifierDefinition, ClassesKeepValueNameAndColour)
{
    Json json = MaximumLikelihood();
    // The first class has no ClassName, so its value 7 must serve as the name. The second has a
    // name but a negative green component, which cannot be used as it stands.
    json["Classes"] = {{{"ClassValue", 7}, {"Red", 300}, {"Green", 2}, {"Blue", 3}},
                       {{"ClassValue", 9}, {"ClassName", "water"}, {"Red", 10}, {"Green", -1}, {"Blue", 30}}};
    ClassifierDefinition definition;
    ASSERT_EQ(S_OK, ReadDocument(Document(json), &definition));
    const MLClassItem& first = definition.classes[0];
    EXPECT_EQ(7, first.classValue);
    EXPECT_STREQ(L"7", first.className.c_str());
    // A component above 255 is kept as read; only the negative one in the other class leads to a
    // replacement.
    EXPECT_EQ(300, first.red);
    const MLClassItem& second = definition.classes[1];
    EXPECT_STREQ(L"water", second.className.c_str());
    // Only the range is checked, since the test does not fix which colour takes the place of one
    // with a negative component.
    for (short component : {second.red, second.green, second.blue}) {
        EXPECT_GE(component, 0);
        EXPECT_LE(component, 255);
    }
}

TEST(ClassifierDefinition, BuildsTheSupportVectorModel)
{
    Json json = SupportVector();
    // One probability value belongs to each pair of classes, so two classes take exactly one; the
    // ProbALong row shows two being refused.
    json["probA"] = {0.25};
    json["probB"] = {-0.5};
    ClassifierDefinition definition;
    ASSERT_EQ(S_OK, ReadDocument(Document(json), &definition));
    // The definition owns the model, so this pointer is good only as long as the definition lives.
    const svm_model* model = definition.svmModel.get();
    ASSERT_NE(nullptr, model);
    EXPECT_EQ(2, model->nr_class);
    EXPECT_EQ(2, model->l);
    // The model stores coefficients by row first and vector second, the reverse of the JSON, where
    // each vector lists its own. Row 0, vector 1 is therefore the -1.0 of the second vector.
    EXPECT_EQ(-1.0, model->sv_coef[0][1]);
    EXPECT_EQ(0.1, model->SV[1][0].value);
    // Feature indices count from 0, so the second value of a vector has index 1, and a node of
    // index -1 closes the list. A sample must be numbered the same way, or the kernels would pair
    // up the wrong features.
    EXPECT_EQ(1, model->SV[1][1].index);
    EXPECT_EQ(-1, model->SV[1][2].index);
    EXPECT_EQ(2, model->label[1]);
    EXPECT_EQ(0.25, model->probA[0]);
    // Models that classify nothing need no labels; a precomputed kernel without vectors reads.
    Json oneClass = SupportVector();
    oneClass["svm_type"] = "one_class";
    oneClass.erase("label");
    oneClass.erase("nr_sv");
    EXPECT_EQ(S_OK, ReadDocument(Document(oneClass)));
    Json precomputed = SupportVector();
    precomputed["kernel_type"] = "precomputed";
    // With no vectors, total_sv, nr_sv and SV must all say zero. The same kernel with vectors
    // present is answered with E_NOTIMPL in the table.
    precomputed["total_sv"] = 0;
    precomputed["nr_sv"] = {0, 0};
    precomputed["SV"] = Json::array();
    EXPECT_EQ(S_OK, ReadDocument(Document(precomputed)));
}

TEST(ClassifierDefinition, DecodesBase64Url)
{
    // The URL alphabet has - for 62 and _ for 63. "-_8A" is 62, 63, 60, 0, which packs into the
    // bytes FB FF 00; a size of 2 then drops the last one.
    struct Case {
        std::vector<std::string> strings;
        // The number of decoded bytes to keep, which may be less than the strings hold: two groups
        // of four characters yield six bytes, of which the second case keeps five.
        size_t size;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {{"-_8A"}, 2, {0xFB, 0xFF}},
        {{"AAAA", "AAAA"}, 5, {0, 0, 0, 0, 0}},
        {{"AQIDBA"}, 3, {1, 2, 3}},  // the two characters after the last group are ignored
        {{"AQID", "BAUG"}, 6, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        Json json = RandomTrees();
        json["ByteArrayAsArrayOfStrings"] = c.strings;
        json["SizeOfByteArray"] = c.size;
        ClassifierDefinition definition;
        ASSERT_EQ(S_OK, ReadDocument(Document(json), &definition)) << c.strings[0];
        EXPECT_EQ(c.bytes, definition.treesBytes) << c.strings[0];
    }
}

TEST(ClassifierDefinition, ReadsAFile)
{
    TestFolder folder;
    const std::wstring wide = folder.File(L"definition.json");
    const std::string path = WideToUtf8(wide.c_str(), wide.size());
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the reader opens the file.
    std::ofstream(path) << Document(IsoCluster()).dump();
    ClassifierDefinition definition;
    EXPECT_EQ(S_OK, definition.ReadDefinitionFile(folder.File(L"definition.json").c_str()));
    EXPECT_EQ(IsoClusterClassifier, definition.classifierType);
    // A file that does not open answers the open's own code.
    EXPECT_EQ(STG_E_FILENOTFOUND, definition.ReadDefinitionFile(folder.File(L"missing.json").c_str()));
    // Opening the path again empties the file first, leaving a JSON object that is cut off. The
    // check after it asks only for some failure, as the exact code comes from the parser.
    std::ofstream(path) << "{\"FileVersion\": 3, ";
    EXPECT_FALSE(SUCCEEDED(definition.ReadDefinitionFile(folder.File(L"definition.json").c_str())));
}
