#include "extraction/dsp/RealFft.h"

#include <algorithm>
#include <fftw3.h>
#include <map>
#include <mutex>

namespace
{
thread_local bool useDirectForm = false;
} // namespace

struct RealFft::Plans
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

const RealFft::Plans* RealFft::plansFor (int size)
{
    // FFTW's planner may run on one thread at a time in the whole process, whichever plug-in
    // instance asks. Plans live as long as the process: an extraction may still be running on
    // another thread while static objects are destroyed, so they are never torn down.
    static std::mutex planLock;
    static auto* cache = new std::map<int, Plans>();
    const std::lock_guard<std::mutex> lock (planLock);
    auto& plans = (*cache)[size];
    if (plans.forward == nullptr)
    {
        // The arrays only show FFTW the size and alignment; every transform runs on an object's own
        // buffers, which FFTW allocates with the same alignment. Estimated plans are deterministic,
        // so a frame transforms to the same values whichever object or thread does it.
        float* real = fftwf_alloc_real ((size_t) size);
        fftwf_complex* complex = fftwf_alloc_complex ((size_t) size / 2 + 1);
        plans.forward = fftwf_plan_dft_r2c_1d (size, real, complex, FFTW_ESTIMATE);
        plans.inverse = fftwf_plan_dft_c2r_1d (size, complex, real, FFTW_ESTIMATE);
        fftwf_free (real);
        fftwf_free (complex);
    }
    return &plans;
}

void RealFft::Buffer::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

RealFft::RealFft (int sizeToUse)
    : size (sizeToUse)
{
    jassert (size >= 2 && juce::isPowerOfTwo (size));
    if (useDirectForm)
    {
        direct = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 (size)));
        directScratch = std::make_unique<float[]> ((size_t) size * 2);
        return;
    }
    plans = plansFor (size);
    real.reset (fftwf_alloc_real ((size_t) size));
    complex.reset (fftwf_alloc_real ((size_t) size + 2));
}

RealFft::~RealFft() = default;

void RealFft::performRealOnlyForwardTransform (float* data) const noexcept
{
    if (direct != nullptr)
    {
        float* scratch = directScratch.get();
        std::copy (data, data + size, scratch);
        direct->performRealOnlyForwardTransform (scratch, true);
        std::copy (scratch, scratch + size + 2, data);
        return;
    }

    std::copy (data, data + size, real.get());
    fftwf_execute_dft_r2c (plans->forward, real.get(), reinterpret_cast<fftwf_complex*> (complex.get()));
    std::copy (complex.get(), complex.get() + size + 2, data);
}

void RealFft::performRealOnlyInverseTransform (float* data) const noexcept
{
    if (direct != nullptr)
    {
        float* scratch = directScratch.get();
        std::copy (data, data + size + 2, scratch);
        direct->performRealOnlyInverseTransform (scratch);
        std::copy (scratch, scratch + size, data);
        return;
    }

    float* bins = complex.get();
    std::copy (data, data + size + 2, bins);
    // A real frame's spectrum has no imaginary part at 0 and size / 2; the direct form's real result
    // does not depend on them either.
    bins[1] = 0.0f;
    bins[size + 1] = 0.0f;
    fftwf_execute_dft_c2r (plans->inverse, reinterpret_cast<fftwf_complex*> (bins), real.get());
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        data[i] = real.get()[i] * scale;
}

RealFft::ScopedDirectForm::ScopedDirectForm()
    : previous (useDirectForm)
{
    useDirectForm = true;
}

RealFft::ScopedDirectForm::~ScopedDirectForm()
{
    useDirectForm = previous;
}

bool RealFft::directFormInUse() noexcept
{
    return useDirectForm;
}
