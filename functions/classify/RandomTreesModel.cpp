#include "functions/classify/RandomTreesModel.h"

#include <zlib.h>

namespace {

// A saved forest inflating beyond this is refused rather than read.
constexpr size_t c_maxModelText = size_t(1) << 30;

}  // namespace

HRESULT InflateGzip(const std::vector<unsigned char>& compressed, size_t limit, std::string* inflated)
{
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip header and trailer, whose checksum is verified.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return E_FAIL;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    inflated->clear();
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        inflated->append(chunk, sizeof(chunk) - stream.avail_out);
        if (inflated->size() > limit)
            status = Z_MEM_ERROR;
    }
    inflateEnd(&stream);
    // Only a stream that reached its end with a good checksum is a model; a cut one is not.
    return status == Z_STREAM_END ? S_OK : E_FAIL;
}

HRESULT LoadRandomTrees(const std::vector<unsigned char>& compressed, LONG featureCount,
                        cv::Ptr<cv::ml::RTrees>* model)
{
    model->reset();
    std::string text;
    if (compressed.empty() || FAILED(InflateGzip(compressed, c_maxModelText, &text)))
        return E_FAIL;
    try {
        cv::Ptr<cv::ml::RTrees> loaded = cv::Algorithm::loadFromString<cv::ml::RTrees>(text);
        // A model of another variable count, or a regression, would throw or mislead at predict.
        if (!loaded || loaded->empty() || !loaded->isClassifier() || loaded->getVarCount() != featureCount)
            return E_FAIL;
        *model = loaded;
        return S_OK;
    } catch (const cv::Exception&) {
        return E_FAIL;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}
