#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

/** Forward and inverse transforms of real frames of one power-of-two size, in the layout and scale of
    juce::dsp::FFT's real-only transforms: the forward transform leaves bins 0 .. size / 2 as
    real/imaginary pairs in data[0 .. size + 2), unscaled; the inverse transform reads those pairs and
    leaves size samples scaled by 1 / size. The imaginary parts of bins 0 and size / 2 do not reach
    the inverse's result.

    FFTW does the work. Its plans are made once per size for the whole process, under one lock, as
    FFTW's planner is not thread-safe; each object has its own aligned working buffers, so objects on
    different threads never wait for each other. An object is used by one thread at a time.

    juce::dsp::FFT is kept as the direct form to check against: while a ScopedDirectForm lives on a
    thread, objects made on that thread use it instead (tests and benchmarks only). */
class RealFft
{
public:
    /** Any thread. `size` is a power of two, at least 2. Allocates; takes the plan lock the first time
        a size is used. */
    explicit RealFft (int size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int getSize() const noexcept { return size; }

    /** True if this object transforms with juce::dsp::FFT (made under a ScopedDirectForm). Stages that
        keep a direct form of their own follow it, so one switch selects the whole direct form. */
    bool isDirectForm() const noexcept { return direct != nullptr; }

    /** Reads size samples from data and leaves bins 0 .. size / 2 there; data holds at least size + 2
        values. The thread that owns the object; does not allocate. */
    void performRealOnlyForwardTransform (float* data) const noexcept;

    /** Reads bins 0 .. size / 2 from data and leaves size samples there; data holds at least size + 2
        values, and its values past the first size are left undefined. The thread that owns the object;
        does not allocate. */
    void performRealOnlyInverseTransform (float* data) const noexcept;

    /** While alive, RealFft objects made on the thread that made it transform with juce::dsp::FFT;
        other threads are not affected. Tests and benchmarks only. */
    struct ScopedDirectForm
    {
        ScopedDirectForm();
        ~ScopedDirectForm();
        ScopedDirectForm (const ScopedDirectForm&) = delete;
        ScopedDirectForm& operator= (const ScopedDirectForm&) = delete;

    private:
        bool previous;
    };

    /** True while a ScopedDirectForm lives on the calling thread. */
    static bool directFormInUse() noexcept;

private:
    struct Plans;
    static const Plans* plansFor (int size);

    struct Buffer
    {
        void operator() (float* p) const noexcept;
    };

    int size;
    const Plans* plans = nullptr;
    std::unique_ptr<float, Buffer> real, complex;
    std::unique_ptr<juce::dsp::FFT> direct;
    std::unique_ptr<float[]> directScratch;
};
