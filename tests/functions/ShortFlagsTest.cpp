// The switches typed as a short read back what is stored: VARIANT_TRUE (-1) once set, whatever
// non-zero value was put, and their default while nothing is stored.
#include "interfaces/filters.h"
#include "interfaces/sensor.h"
#include "interfaces/terrain.h"
#include "tests/support/ClientObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

namespace {

using Answer = std::pair<HRESULT, short>;

// One row per switch: the two functions hide which interface the switch belongs to, so switches of
// different interfaces can share one array and one loop. The object is made anew from className,
// so a row carries no state of its own.
struct ShortFlag {
    const wchar_t* className;
    std::function<HRESULT(IUnknown*, short)> put;
    std::function<Answer(IUnknown*)> get;
    // What the getter answers before any put; code and value are compared together, so S_FALSE
    // with VARIANT_FALSE differs from S_OK with VARIANT_FALSE.
    Answer unset;
};

// The setter and getter of one switch of interface I, on an object's identity.
template <class I>
ShortFlag Flag(const wchar_t* className, HRESULT (I::*put)(short), HRESULT (I::*get)(short*), Answer unset)
{
    // The temporary from QueryTo lives until the whole call has returned, so the interface stays
    // held while the member runs.
    return {className, [put](IUnknown* object, short value) { return (QueryTo<I>(object).Get()->*put)(value); },
            [get](IUnknown* object) {
                // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a getter that returns without
                // writing its result shows up in the comparison.
                short value = 7;
                const HRESULT hr = (QueryTo<I>(object).Get()->*get)(&value);
                return Answer{hr, value};
            },
            unset};
}

TEST(ShortFlags, ReadBackTheStoredBooleanAndTheirDefaultWhileUnset)
{
    const ShortFlag flags[] = {
        Flag(L"ReflectanceFunctionArguments", &IReflectanceFunctionArguments2::put_Albedo,
             &IReflectanceFunctionArguments2::get_Albedo, {S_FALSE, VARIANT_FALSE}),
        Flag(L"SpectralConversionFunctionArguments", &ISpectralConversionFunctionArguments2::put_IsPseudoColorOutput,
             &ISpectralConversionFunctionArguments2::get_IsPseudoColorOutput, {S_OK, VARIANT_FALSE}),
        Flag(L"StatisticsFunctionArguments", &IStatisticsFunctionArguments2::put_FillNoDataOnly,
             &IStatisticsFunctionArguments2::get_FillNoDataOnly, {S_FALSE, VARIANT_FALSE}),
        Flag(L"ConvolutionFunctionArguments", &IConvolutionFunctionArgumentsImpl::put_MirrorEdges,
             &IConvolutionFunctionArgumentsImpl::get_MirrorEdges, {S_FALSE, VARIANT_FALSE}),
        Flag(L"SlopeFunctionArguments", &ISlopeScalingArguments::put_RemoveEdgeEffect,
             &ISlopeScalingArguments::get_RemoveEdgeEffect, {S_FALSE, VARIANT_FALSE}),
    };
    for (const ShortFlag& flag : flags) {
        SCOPED_TRACE(WideToUtf8(flag.className));
        const ComPtr<IUnknown> object = CreateByProgID(flag.className);
        EXPECT_EQ(flag.unset, flag.get(object.Get()));
        // 5 is neither 1 nor -1: a setter that stored the number as given would read back 5
        // instead of VARIANT_TRUE.
        ASSERT_EQ(S_OK, flag.put(object.Get(), 5));
        EXPECT_EQ((Answer{S_OK, VARIANT_TRUE}), flag.get(object.Get()));
        // A stored false is not the same as nothing stored: four of the five rows go from S_FALSE
        // while unset to S_OK here, with the same value.
        ASSERT_EQ(S_OK, flag.put(object.Get(), 0));
        EXPECT_EQ((Answer{S_OK, VARIANT_FALSE}), flag.get(object.Get()));
    }
}

}  // namespace
