// The pixel path of the classify function: a block of input planes into a block of class numbers,
// one feature vector per pixel valid in the input's plane 0 (the input's planes in order give the
// features).
//
// The output's plane 0 takes the class numbers stored with the plain conversion of its type (low
// bits for integers, no rounding, no clamping) and its mask becomes the input's plane-0 mask.
// Rows are shared among threads (the given count, for this loop alone and at most what the host
// allows OpenMP; random trees always run on one thread), each with a feature vector and classifier
// scratch of its own, so a block that succeeds does not depend on the count. A class number that
// means "no class" fails the block with E_FAIL, an allocation failure with E_OUTOFMEMORY; each
// pixel then holds either what the caller set (InitBlock) or its class, which ones depending
// on the threads.
#pragma once

#include "functions/classify/Classifier.h"
#include "interfaces/raster.h"

#include <span>
#include <vector>

// The most input planes a pixel classification takes.
constexpr LONG c_maxClassifyPlanes = 32;

// Every pixel of the output's plane 0 set to noData (its low bits for integer types) and invalid.
// E_POINTER for a NULL block; E_NOTIMPL for a pixel type outside 0 .. 10, after the mask was
// cleared.
HRESULT InitBlock(IPixelBlock3* output, LONG noData);

// The planes of input give the features, in order; the output has input's size. E_POINTER for a
// NULL block; E_NOTIMPL for a pixel type outside 0 .. 10 (nothing touched), more than
// c_maxClassifyPlanes planes or a classifier of no type while a pixel is valid (mask copied, no
// pixel written); E_INVALIDARG for an input of another size.
HRESULT ClassifyPixels(const Classifier& classifier, IPixelBlock3* input, IPixelBlock3* output, int threads);

// The class of each of count segments whose attributes engine computed (GetActiveAttributes), in
// segment order. E_NOTIMPL for a classifier of no type while there is a segment to classify;
// E_FAIL at the first segment given a negative class where that means "no class" (a
// support-vector label may be negative); the engine's failure.
HRESULT ClassifySegments(const Classifier& classifier, const SegmentAttributes& engine, LONG count,
                         std::vector<LONG>* classes);

// The segment path's last step: each output pixel takes the class of the segment under it in
// indexBlock (one signed 32-bit plane of (W + 2 frame) x (H + 2 frame) pixels whose pixel
// (r + frame, c + frame) lies under output pixel (r, c)); pixels over no segment stay invalid with
// the value they had. E_POINTER for a NULL block; E_NOTIMPL for an output type outside 0 .. 10;
// E_INVALIDARG for an index block of another size or type; E_FAIL for a segment number outside
// the classes (nothing written then beyond the mask's clearing).
HRESULT FillOutgoingBlock(IPixelBlock3* indexBlock, std::span<const LONG> classes, LONG frame, IPixelBlock3* output);

// The inter-index pass's last step: each pixel whose inter-index (plane 0 of interIndexBlock, a
// signed 32-bit plane of the output's size) is valid and positive takes the class of that
// inter-index, classes[mapper[v]], and becomes valid; every other pixel keeps what it had.
// E_POINTER for a NULL block; E_NOTIMPL for an output type outside 0 .. 10; E_INVALIDARG for an
// inter-index block of another size or type; E_FAIL at the first such pixel whose inter-index is
// not listed (beyond mapper, a negative entry or one beyond classes) or that is valid already, the
// pixels before it written.
HRESULT FillOutgoingBlockInterIndex(IPixelBlock3* interIndexBlock, std::span<const LONG> classes,
                                    std::span<const LONG> mapper, IPixelBlock3* output);
