#pragma once

#include "editor/EnvelopeComponent.h"
#include "editor/Theme.h"
#include "editor/XYSlider.h"
#include "extraction/dsp/BreakpointEnvelope.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The latest extraction: the marked region and the kick drawn over each other, a zero line and the
    four envelopes as editable layers (mix, sensitivity, noise, tonal, later ones on top).

    The buffers and envelopes belong to the owner and are only pointed at. Dragging the background
    zooms and scrolls, double-clicking it adds a breakpoint to the layer touched last. onChange follows
    every envelope edit. Message thread only. */
class OutputComponent : public juce::Component
{
public:
    explicit OutputComponent (Theme& theme);

    void setOutput (juce::AudioBuffer<float>* output, juce::AudioBuffer<float>* input,
                    BreakpointEnvelope* mixEnvelope, bool mixEnabled, BreakpointEnvelope* sensitivityEnvelope,
                    bool sensitivityEnabled, BreakpointEnvelope* noiseEnvelope, bool noiseEnabled,
                    BreakpointEnvelope* tonalEnvelope, bool tonalEnabled, int startSample, int endSample);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Points the view and its four layers at the lock that guards the buffers and envelopes it
        shows, for an owner whose data another thread may replace. */
    void setDataLock (const juce::CriticalSection& lock);

    /** The value scale of each layer: height fraction to value, and back. */
    struct Scale
    {
        double (*scale) (double);
        double (*unscale) (double);
    };
    static const Scale mixScale, linearScale, invertedScale;

    std::function<void()> onChange = [] {};
    Theme* theme;
    juce::AudioBuffer<float>* outputWaveformBuffer = nullptr;
    juce::AudioBuffer<float>* inputWaveformBuffer = nullptr;
    XYSlider xySlider;
    EnvelopeComponent mixEnvelopeComponent, sensitivityEnvelopeComponent, noiseEnvelopeComponent,
        tonalEnvelopeComponent;
    EnvelopeComponent* focusedEnvelopeComponent;
    juce::Rectangle<int> graphArea;
    BreakpointEnvelope* mixEnvelope = nullptr;
    BreakpointEnvelope* sensitivityEnvelope = nullptr;
    BreakpointEnvelope* noiseEnvelope = nullptr;
    BreakpointEnvelope* tonalEnvelope = nullptr;
    int startSample = 0;
    int endSample = 0;

private:
    void updateViewRange();
    void addBreakpoint (const juce::MouseEvent&);
    void drawWaveforms (juce::Graphics&) const;
    void drawWaveform (juce::Graphics&, const juce::AudioBuffer<float>&) const;

    // The zero line and both waveforms, drawn once and reused until something they show changes:
    // an envelope edit repaints the view at every drag step, and the waveforms of a long kick are
    // the costly part of a repaint.
    struct PictureKey
    {
        const void* output = nullptr;
        const void* input = nullptr;
        int zoom = 0, position = 0, width = 0, height = 0, generation = -1;
        float scale = 0.0f;
        juce::uint32 colours[3] = {};

        bool operator== (const PictureKey&) const;
    };

    juce::Image picture;
    PictureKey pictureKey;
    int generation = 0;
    EnvelopeComponent* layers[4];
    juce::CriticalSection unsharedLock;
    const juce::CriticalSection* dataLock = &unsharedLock;
};
