#include "extraction/io/Resampler.h"

#include <soxr.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
struct SoxrDeleter
{
    void operator() (soxr_t handle) const { soxr_delete (handle); }
};
} // namespace

// libsoxr already holds back its filter delay: it releases output only once the input that the
// filter needs has arrived, and the first sample it releases belongs to input time 0. So the
// "time-aligned" promise of this class is kept simply by handing on everything soxr releases.
struct Resampler::Impl
{
    std::unique_ptr<soxr, SoxrDeleter> converter;
    std::vector<double> outputBlock;
    size_t firstOutputBlockSize = 0;
    int maxInputLength = 0;
};

Resampler::Resampler (double srcSampleRate, double dstSampleRate, int maxInLen)
    : impl (std::make_unique<Impl>())
{
    if (!(srcSampleRate > 0.0) || !(dstSampleRate > 0.0) || maxInLen <= 0)
        throw std::invalid_argument ("resampler needs positive rates and block length");

    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    impl->converter.reset (soxr_create (srcSampleRate, dstSampleRate, 1, &error, &io, &quality, nullptr));
    if (error != nullptr || impl->converter == nullptr)
        throw std::runtime_error (std::string ("resampler could not be created: ")
                                  + (error != nullptr ? error : ""));

    impl->maxInputLength = maxInLen;

    // One block of input can release its own share of output plus whatever soxr held back from
    // earlier blocks (it works in its own chunk sizes); twice the share plus a margin leaves room
    // for both, and anything that still does not fit is released by the next call. Made with the
    // first block: a converter designed ahead of its input holds only its filter until then.
    const double ratio = dstSampleRate / srcSampleRate;
    impl->firstOutputBlockSize = static_cast<size_t> (std::ceil (2.0 * maxInLen * ratio)) + 4096;
}

Resampler::~Resampler() = default;

int Resampler::process (double* input, int length, double*& output)
{
    if (length < 0 || length > impl->maxInputLength)
        throw std::invalid_argument ("resampler block longer than declared");

    // soxr reads a null input as the end of the stream; an empty block is just an empty block.
    static const double nothing = 0.0;
    const double* source = length > 0 ? input : &nothing;

    // soxr normally takes the whole block at once; should it stop early because the output space
    // is full, the space grows and the rest of the block goes in, so no input is ever dropped.
    if (impl->outputBlock.empty())
        impl->outputBlock.resize (impl->firstOutputBlockSize);

    size_t consumedTotal = 0;
    size_t producedTotal = 0;
    do
    {
        if (impl->outputBlock.size() - producedTotal < 1024)
            impl->outputBlock.resize (impl->outputBlock.size() * 2);

        size_t consumed = 0;
        size_t produced = 0;
        const soxr_error_t error = soxr_process (impl->converter.get(), source + consumedTotal,
                                                 static_cast<size_t> (length) - consumedTotal, &consumed,
                                                 impl->outputBlock.data() + producedTotal,
                                                 impl->outputBlock.size() - producedTotal, &produced);
        if (error != nullptr)
            throw std::runtime_error (std::string ("resampling failed: ") + error);

        if (consumed == 0 && produced == 0 && static_cast<size_t> (length) > consumedTotal)
            throw std::runtime_error ("resampler took no input");

        consumedTotal += consumed;
        producedTotal += produced;
    } while (consumedTotal < static_cast<size_t> (length));

    output = impl->outputBlock.data();
    return static_cast<int> (producedTotal);
}
