// The random-trees model of a definition: the gzipped saved model (OpenCV's random trees, in the
// format of either OpenCV generation) inflated in memory and loaded, so that no model file is
// ever written where another process could replace it.
//
// Ties between classes with equal votes go to the class of lowest index (OpenCV's rule).
#pragma once

#include "interfaces/com.h"

#include <opencv2/ml.hpp>

#include <string>
#include <vector>

// The inflated bytes of a complete gzip stream. E_FAIL for a stream that is corrupt, cut short or
// would inflate beyond limit bytes.
HRESULT InflateGzip(const std::vector<unsigned char>& compressed, size_t limit, std::string* inflated);

// The classifier of featureCount variables saved in compressed. E_FAIL, with *model empty, when
// the bytes do not inflate, hold no model, or the model is no classifier of that many variables.
HRESULT LoadRandomTrees(const std::vector<unsigned char>& compressed, LONG featureCount,
                        cv::Ptr<cv::ml::RTrees>* model);
