// The arg-statistics function: over a list of input rasters, whose bands form one ordered list of
// planes (the bands of the first raster, then those of the second, ...; numbered from 0), each
// output pixel answers the plane of the maximum, minimum or median value, or the length of the
// longest run of consecutive planes within a range (ArgStatisticsKernels.h). The output has one
// band; a pixel that is NoData in any plane is NoData.
//
// Bind opens every input: all of them are read in one pixel type that holds each input's values,
// and the output type (unsigned 8-bit, signed 16-bit or signed 32-bit) holds every value the
// statistic can write: plane numbers and run lengths over all the inputs' bands, UndefinedClass. The
// output carries no NoData value of its own, so that no plane number is taken for NoData; its
// validity travels in the masks. Read reads the same block of every input and runs the kernel;
// the input blocks are kept from one Read to the next.
//
// Stream form of the function: the base data, then int16 version 1 (documents from version 6
// on); the arguments persist through their base alone.
#pragma once

#include "functions/local/ArgStatisticsKernels.h"
#include "interfaces/local.h"
#include "model/ArgumentTable.h"
#include "runtime/ClassIds.h"

#include <vector>

class ArgStatisticsFunction final
    : public FunctionClass<ArgStatisticsFunction, Answers<IRasterFunction, IRasterKeyProperties, IPersistStream,
                                                          IDocumentVersionSupport, IXMLSerialize, IXMLVersionSupport>> {
public:
    static constexpr short c_supportedVersions[] = {-1, -1, -1, -1, -1, -1, 1};

    explicit ArgStatisticsFunction(IUnknown* outer);
    TOVI_CLASS_IDENTITY(ArgStatisticsFunction)

    // arguments: an IArgStatisticsFunctionArguments (the statistic comes from it, and so do the
    // parameters that statistic uses where they are stored, read by their getters: a text that
    // writes a number reads as that number), or a bare IArray of inputs. A parameter the arguments
    // do not hold (absent, or empty) keeps the value of the previous Bind (argmax, range [0, 0],
    // UndefinedClass 100 on a new object), not the default its getter answers. E_INVALIDARG for
    // NULL or other arguments, no inputs, inputs of which none opens as a raster, a duration range
    // with MinValue > MaxValue, or a parameter that is no number or one the parameter cannot hold
    // (an UndefinedClass beyond 32 bits); the helper's failure else. A failed Bind keeps the
    // list and the parameters it had read, as a bare array bound next will use. On the list the
    // inputs were opened from, at the same length, Read goes on with those inputs and these
    // parameters; on another list Read fails until a Bind succeeds, as the inputs no longer match
    // it.
    HRESULT BindOwn(IUnknown* arguments);
    // E_POINTER for a NULL argument or when an input of the binding is a number; E_INVALIDARG
    // when an input of the binding did not open as a raster, or after a failed Bind; E_NOTIMPL
    // for a block of a complex pixel type; a failing input read answers its code.
    HRESULT Read(IPnt* topLeft, IRaster* raster, IPixelBlock* block) override;

    // The output type over planes planes: unsigned 8-bit up to 255 planes, signed 16-bit up to
    // 32767, signed 32-bit beyond; widened where argmax and argmin write an UndefinedClass that
    // the type does not hold.
    static rstPixelType OutputPixelType(LONG planes, LONG statistic, LONG undefinedClass);
    // A type that holds every value of both types: the types themselves when equal, else the wider
    // one of the same kind, a signed type wide enough for an unsigned one, or a float type wide
    // enough for an integer one.
    static rstPixelType CommonPixelType(rstPixelType first, rstPixelType second);

private:
    // The list opened, as a successful Bind leaves it.
    struct Inputs {
        // The list the inputs were opened from.
        ComPtr<IArray> list;
        // Entry i is element i of the list opened as a raster (NULL when it did not open); empty
        // while the list has not been opened by a successful Bind.
        std::vector<ComPtr<IRaster>> rasters;
        // What Read answers while an element did not open: E_POINTER for a number (a scalar),
        // which is no input, E_INVALIDARG for anything else.
        HRESULT failure = S_OK;
        rstPixelType workingType = PT_UNKNOWN;
    };

    HRESULT ReadParameters(IArgStatisticsFunctionArguments* arguments);
    HRESULT OpenInputs(Inputs* inputs, LONG* planes) const;
    void DropInputsOfAnotherList();

    ComPtr<IArray> m_rasters;
    argstatistics::Parameters m_parameters;
    Inputs m_inputs;
    // Kept between reads so that a run of same-sized blocks allocates nothing.
    std::vector<ComPtr<IPixelBlock3>> m_inputBlocks;
};

class ArgStatisticsFunctionArguments;
using ArgStatisticsFunctionArgumentsBase =
    TableArgumentsClass<ArgStatisticsFunctionArguments, ArgumentsAnswers<IArgStatisticsFunctionArguments>,
                        IArgStatisticsFunctionArguments>;

// IArgStatisticsFunctionArguments. The getters answer E_POINTER for a NULL out-pointer; those of
// numbers answer the default when nothing is stored, and S_OK. The setters answer the store's
// result.
#define TOVI_ARG_STATISTICS_ARGUMENT_ROWS(X)                                                                    \
    X(c_rasters, Object, Rasters, IUnknown, .name = L"Rasters", .kind = ArgumentKind::Rasters)                  \
    X(c_statisticsType, Number, ArgStatisticsType, toviArgStatisticsType, .name = L"ArgStatisticsType",         \
      .kind = ArgumentKind::Integer, .defaultValue = c_defaultStatistic)                                        \
    X(c_undefinedClass, Number, UndefinedClass, LONG, .name = L"UndefinedClass", .kind = ArgumentKind::Integer, \
      .defaultValue = c_defaultUndefinedClass)                                                                  \
    X(c_minimum, Number, DurationMinimum, double, .name = L"MinValue", .kind = ArgumentKind::Number,            \
      .defaultValue = c_defaultMinimum)                                                                         \
    X(c_maximum, Number, DurationMaximum, double, .name = L"MaxValue", .kind = ArgumentKind::Number,            \
      .defaultValue = c_defaultMaximum)

class ArgStatisticsFunctionArguments final : public ArgStatisticsFunctionArgumentsBase {
public:
    static constexpr const CLSID& c_function = CLSID_ArgStatisticsFunction;
    // What the getters answer while nothing is stored. The function does not fall back on them:
    // it keeps the values it had (ArgStatisticsFunction::BindOwn).
    static constexpr LONG c_defaultStatistic = toviArgStatisticsMaximum;
    static constexpr double c_defaultMinimum = 1.0;
    static constexpr double c_defaultMaximum = 1.0;
    static constexpr LONG c_defaultUndefinedClass = 1;
    // The JSON form is read member by member as it stands, the rasters first, as an array.
    static constexpr bool c_readsJSONByRows = false;
    TOVI_ARGUMENT_TABLE(TOVI_ARG_STATISTICS_ARGUMENT_ROWS)

    explicit ArgStatisticsFunctionArguments(IUnknown* outer)
        : ArgStatisticsFunctionArgumentsBase(outer, toviGravonVersion6)
    {
    }
    TOVI_CLASS_IDENTITY(ArgStatisticsFunctionArguments)

    // "Rasters", "UndefinedClass", "MinValue" and "MaxValue", in this order, each through the
    // dataset resolution: a list or a number a variable takes stays in the variable, which Bind
    // follows, and a text replaces it (Bind reads a text that writes a number as that number).
    // "ArgStatisticsType" stays as given. S_OK.
    HRESULT Resolve(IRow* row, IPropertySet* properties) override;

    HRESULT FromJSON(IJSONObject* json, IRasterFunctionTemplateMapper* mapper) override
    {
        return BasicFunctionArguments::FromJSON(json, mapper, c_rasters.name, 1, 0);
    }
};
