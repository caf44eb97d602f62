#pragma once

#include "editor/DebouncingTimer.h"
#include "editor/InputMiddleMarkerComponent.h"
#include "editor/InputStartMarkerComponent.h"
#include "editor/SmoothAudioThumbnail.h"
#include "editor/Theme.h"
#include "editor/XYSlider.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The input file's waveform with the start and end markers of the region to extract from, and a
    handle between them that moves the region as a whole.

    Dragging the background zooms and scrolls. While the user interacts the waveform is drawn in its
    cheap overview form; 100 ms after the last interaction it is drawn as a line through every
    column's extremes when a pixel covers less than 10 ms. onChange follows every marker move; the
    owner reads startPosition and endPosition then. Message thread only. */
class InputComponent : public juce::Component, public juce::ChangeListener
{
public:
    explicit InputComponent (Theme& theme);
    ~InputComponent() override;

    /** Shows a file from its beginning, one second in view, with the given markers (limited to the
        file); when the markers lie outside that second, the view is centred on them instead. Forgets
        the kicks of the previous file. */
    void setInput (juce::File file, juce::int64 lengthInSamples, double sampleRate, juce::int64 startSample,
                   juce::int64 endSample);

    /** Moves both markers (limited to the file) without reporting it, and brings them into view as
        setInput does. */
    void setMarkers (juce::int64 startSample, juce::int64 endSample);

    /** The kicks found in the file, as sample positions in time order, drawn as ticks along the
        bottom edge. */
    void setKicks (std::vector<juce::int64> onsets);
    const std::vector<juce::int64>& getKicks() const noexcept { return kicks; }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override { }
    void resized() override;
    void enablementChanged() override;
    void modifierKeysChanged (const juce::ModifierKeys&) override { }
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Places the three handles for the current positions and visible window. */
    void updateMarkerPositionsOnScreen();

    /** The pixel column of a sample in the visible window, and the sample at a pixel column. */
    int pixelOf (juce::int64 sample) const;
    juce::int64 sampleAt (int pixel) const;

    juce::int64 startPosition = 0;
    juce::int64 endPosition = 0;
    InputStartMarkerComponent startMarker;
    InputStartMarkerComponent endMarker;
    InputMiddleMarkerComponent middleMarker;
    std::function<void()> onChange = [] {};
    XYSlider xySlider;
    juce::AudioFormatManager formatManager;
    ThumbnailCache thumbnailCache { 5 };
    SmoothAudioThumbnail thumbnail { 512, formatManager, thumbnailCache };
    double sampleRate = 44100.0;
    juce::int64 lengthInSamples = 0;
    Theme& theme;
    bool settled = true;
    DebouncingTimer debounceTimer;

private:
    std::vector<juce::int64> kicks;
    /** The file the thumbnail reads, as it was when it was set. */
    juce::File thumbnailFile;
    juce::Time thumbnailFileTime;

    /** Centres the view on the marked region (same zoom) when either marker is out of view. */
    void showMarkedRegion();
    void startMarkerMoved();
    void endMarkerMoved();
    void middleMarkerMoved();
    void viewRangeChanged();
    void placeMiddleMarker();
    void placeOnSample (InputStartMarkerComponent& marker, juce::int64 sample);
    void beginInteraction();
    void endInteraction (bool report);

    void drawDetailed (juce::Graphics&, const CachedWindow&, int firstColumn, int endColumn) const;
    void drawOverview (juce::Graphics&, const CachedWindow&, int firstColumn, int endColumn) const;
};
