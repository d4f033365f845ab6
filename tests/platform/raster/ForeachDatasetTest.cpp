// Walks over argument trees and the ready-made operators.
#include "platform/raster/ForeachDataset.h"
#include "platform/raster/KeyProperties.h"
#include "tests/platform/framework/PersistenceChecks.h"
#include "tests/platform/raster/DatasetFakes.h"
#include "tests/platform/raster/FunctionTestObjects.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Records every call as "before X" / "X" by the labels it was given; fails on one object when
// asked.
class RecordingOperator final : public ForeachOperator {
public:
    // Keyed by COM identity, since one object can be handed over through different interface
    // pointers.
    std::map<IUnknown*, std::string> labels;
    std::vector<std::string> calls;
    // Must be a pointer from Identity, because Operate compares it with the identity of the object
    // it gets; null makes no call fail.
    IUnknown* failOn = nullptr;

    void Label(IUnknown* object, const std::string& label) { labels[Identity(object)] = label; }

    HRESULT BeforeOperate(IUnknown* object) override
    {
        calls.push_back("before " + LabelOf(object));
        return S_OK;
    }
    HRESULT Operate(IUnknown* object) override
    {
        calls.push_back(LabelOf(object));
        // The call is recorded before the failure is returned, so the failing object is the last
        // entry in the list.
        return Identity(object) == failOn ? E_ABORT : S_OK;
    }

    // COM gives the same IUnknown pointer for an object whichever interface is asked. The
    // reference taken here is released on return, so the result is good for comparing or as a key
    // only while something else holds the object.
    static IUnknown* Identity(IUnknown* object) { return QueryTo<IUnknown>(object).Get(); }

private:
    std::string LabelOf(IUnknown* object)
    {
        auto found = labels.find(Identity(object));
        // An object without a label shows up as "?", so an unexpected visit makes the comparison
        // of calls fail instead of passing unnoticed.
        return found == labels.end() ? "?" : found->second;
    }
};

// Going through one fixed interface gives the same pointer for the same variable each time.
IUnknown* VariableUnknown(TestVariable* variable) { return static_cast<IRasterFunctionVariable2*>(variable); }

// arguments {Raster: name, Rasters: [variable -> other, name], Count: 2}
struct Tree {
    ComPtr<TestFunctionArguments> arguments = NewArguments();
    ComPtr<FakeName> name = MakeFake<FakeName>();
    ComPtr<FakeName> other = MakeFake<FakeName>();
    ComPtr<TestVariable> variable = NewVariable(L"v");
    ComPtr<IArray> rasters = Create<IArray>(CLSID_Array);

    // The name is put in twice, directly and inside the array, to show how a walk treats an object
    // it meets again. Values are put in the order in which the tests expect them to be visited.
    Tree()
    {
        variable->value = Variant(static_cast<IUnknown*>(other.Get()));
        rasters->Add(VariableUnknown(variable.Get()));
        rasters->Add(name.Get());
        arguments->PutValue(L"Raster", Variant(static_cast<IUnknown*>(name.Get())));
        arguments->PutValue(L"Rasters", Variant(static_cast<IUnknown*>(rasters.Get())));
        arguments->PutValue(L"Count", Variant(2, VT_I4));
    }
    void Label(RecordingOperator& op)
    {
        op.Label(arguments.As<IUnknown>().Get(), "arguments");
        op.Label(name.Get(), "name");
        op.Label(other.Get(), "other");
        op.Label(VariableUnknown(variable.Get()), "variable");
        op.Label(rasters.Get(), "rasters");
    }
    IUnknown* Root() { return arguments.As<IUnknown>().Get(); }
};

}  // namespace

TEST(ForeachDatasetTest, EveryReferenceIsEnteredBeforeItIsOperatedOn)
{
    Tree tree;
    RecordingOperator op;
    tree.Label(op);
    ASSERT_EQ(ForeachDatasetName(tree.Root(), &op), S_OK);
    // An object is operated on after all it holds: other comes before variable, and both before
    // rasters. The name is visited twice, because meeting it again beside its first place is no
    // loop. Count holds no object and leaves no trace.
    EXPECT_EQ(op.calls, (std::vector<std::string>{"before arguments", "before name", "name", "before rasters",
                                                  "before variable", "before other", "other", "variable",
                                                  "before name", "name", "rasters", "arguments"}));
}

TEST(ForeachDatasetTest, TheFirstFailureEndsTheWalk)
{
    Tree tree;
    RecordingOperator op;
    tree.Label(op);
    op.failOn = RecordingOperator::Identity(tree.other.Get());
    EXPECT_EQ(ForeachDatasetName(tree.Root(), &op), E_ABORT);
    // Neither the variable that holds the failing name nor the arguments above it are operated on
    // after the failure.
    EXPECT_EQ(op.calls.back(), "other");
    EXPECT_EQ(ForeachDatasetName(tree.Root(), nullptr), E_INVALIDARG);
}

TEST(ForeachDatasetTest, AnObjectHeldInsideItselfIsNotEnteredAgain)
{
    auto looping = NewVariable(L"loop");
    // The variable is its own value, so a walk without a guard would never end.
    looping->value = Variant(VariableUnknown(looping.Get()));
    RecordingOperator op;
    op.Label(VariableUnknown(looping.Get()), "loop");
    EXPECT_EQ(ForeachDatasetName(VariableUnknown(looping.Get()), &op), S_OK);
    EXPECT_EQ(op.calls, (std::vector<std::string>{"before loop", "loop"}));
    // Clearing the value breaks the cycle of the variable holding itself, which would otherwise
    // keep it alive after the test.
    looping->value.Clear();
}

TEST(ForeachDatasetTest, DatasetWalksVisitWhatNamesOpenInTheirPlace)
{
    Tree tree;
    auto dataset = Create<IUnknown>(CLSID_DoubleArray);
    // Only this name gets a target. The other one fails to open, and the walk is expected to visit
    // that name itself and carry on with S_OK.
    tree.name->target = dataset;
    RecordingOperator op;
    tree.Label(op);
    op.Label(dataset.Get(), "dataset");
    ASSERT_EQ(ForeachDataset(tree.Root(), &op), S_OK);
    // The opened dataset takes the place of the name in both spots where the name is held.
    EXPECT_EQ(op.calls, (std::vector<std::string>{"before arguments", "before dataset", "dataset", "before rasters",
                                                  "before variable", "before other", "other", "variable",
                                                  "before dataset", "dataset", "rasters", "arguments"}));
}

TEST(ForeachDatasetTest, TheBlockingOperatorMarksEveryArgumentsObject)
{
    Tree tree;
    auto nested = NewArguments();
    // A second arguments object inside the array shows that the mark reaches nested arguments as
    // well as the root.
    tree.rasters->Add(nested.As<IUnknown>().Get());
    RasterUtil::BlockUntrustedModulesOperator op(true);
    ASSERT_EQ(ForeachDatasetName(tree.Root(), &op), S_OK);
    for (IRasterFunctionArguments* arguments : {static_cast<IRasterFunctionArguments*>(tree.arguments.Get()),
                                                static_cast<IRasterFunctionArguments*>(nested.Get())}) {
        Variant block;
        EXPECT_EQ(arguments->GetValue(RasterDB::c_name_BlockUntrustedModules, &block), S_OK);
        EXPECT_EQ(block.vt, VT_BOOL);
        EXPECT_EQ(block.boolVal, VARIANT_TRUE);
    }
}
