#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The colours, sizes and layout units every view of the window draws with.

    A plain copyable record: views that must not follow later edits keep a copy, the others a reference
    to the editor's instance. Copies share the typeface, which is reference-counted. */
struct Theme
{
    Theme();

    int margin = 9;
    int marginSmall = 4;
    int gridUnitSlider = 9;
    int gridGap = 4;
    int fontSizeMain = 36;
    int editorWidth = 990;
    int editorHeight = 504;
    float graphSizeFactor = 0.2f;
    bool baselineGrid = false;
    bool componentBounds = false;

    juce::Colour backgroundColor { 0xff000000 };
    juce::Colour fontMainColor { 0xffffffff };
    juce::Colour fontDim1Color { 0xff909090 };
    juce::Colour fontDim2Color { 0xff262626 };
    juce::Colour fontDim3Color { 0xff242424 };
    juce::Colour fontDim4Color { 0xff1f1f1f };
    juce::Colour fontErrorColor { 0xffff0000 };
    juce::Colour gfxMainColor { 0xffcacaca };
    juce::Colour gfxDim1Color { 0xff262626 };
    juce::Colour gfxDim2Color { 0xff171717 };
    juce::Colour accent1Color { 0xffcd5c5c };
    juce::Colour accent2Color { 0xffffff00 };
    juce::Colour mixEnvelopeColor { 0xff04cb8f };
    juce::Colour sensitivityEnvelopeColor { 0xff0008ca };
    juce::Colour noiseEnvelopeColor { 0xfffc979c };
    juce::Colour tonalEnvelopeColor { 0xffcd3f02 };
    juce::Colour envelopeLineColor;
    juce::Colour extractionInputWaveformColor;
    juce::Colour extractionOutputWaveformColor;
    juce::Colour outputGraphZeroLineColor;

    /** The text typeface; null until first asked for through getTypeface(). */
    juce::Typeface::Ptr typeface;

    /** The text typeface, created from the embedded main font on first use. A copy taken before that
        keeps its null pointer and creates its own when asked. */
    juce::Typeface::Ptr getTypeface();

    /** A font of the text typeface at the given height (the framework's default height when omitted). */
    juce::Font getFont (float height = juce::Font().getHeight());
};
