/*
 * Shows an audio file's waveform in a zoomable window, with start, end and middle handles that
 * mark a region; drags become sample positions reported through onChange. The XYSlider holds the
 * view as a centre sample (position) and a span (zoom), and pixelOf and sampleAt convert between
 * that window and pixel columns. Every drag runs beginInteraction, which clears settled, then
 * endInteraction, which restarts a 100 ms debounce timer whose callback sets settled again and
 * repaints. paint draws the detailed waveform only while settled. The thumbnail reads the file in
 * the background and asks for repaints through the change listener.
 */
#include "editor/InputComponent.h"

InputComponent::InputComponent (Theme& themeToUse)
    : startMarker (themeToUse)
    , endMarker (themeToUse)
    , middleMarker (themeToUse)
    , theme (themeToUse)
{
    startMarker.setName ("Start");
    endMarker.setName ("End");
    middleMarker.setName ("Middle");
    middleMarker.setTooltip (
        "Move selection. (or hold ALT (or option) key while dragging any of the markers)");

    formatManager.registerBasicFormats();
    // Removed again in the destructor.
    thumbnail.addChangeListener (this);

    addAndMakeVisible (xySlider);
    addAndMakeVisible (startMarker);
    addAndMakeVisible (endMarker);
    addAndMakeVisible (middleMarker);

    xySlider.onViewRangeChange = [this] { viewRangeChanged(); };
    startMarker.onDrag = [this] { startMarkerMoved(); };
    endMarker.onDrag = [this] { endMarkerMoved(); };
    middleMarker.onDrag = [this] { middleMarkerMoved(); };
    // Once the debounce timer fires the view counts as resting, and the repaint lets paint choose
    // the detailed waveform.
    debounceTimer.callback = [this]
    {
        settled = true;
        repaint();
    };
}

InputComponent::~InputComponent()
{
    thumbnail.removeChangeListener (this);
}

int InputComponent::pixelOf (juce::int64 sample) const
{
    // The window spans zoom samples centred on position; e.g. zoom 44100, position 22050 and width
    // 441 put sample 22050 at 441 * 22050 / 44100 = 220.5, truncated to column 220. jmax guards
    // the division against a zero zoom.
    const int zoom = juce::jmax (1, xySlider.zoom);
    return (int) ((float) xySlider.getWidth()
                  * ((float) (sample - xySlider.position + zoom / 2) / (float) zoom));
}

juce::int64 InputComponent::sampleAt (int pixel) const
{
    // The inverse of pixelOf with the same numbers: the left edge is sample 0, each column covers
    // 44100 / 441 = 100 samples, so column 220 gives sample 22000.
    const int zoom = xySlider.zoom;
    return (juce::int64) ((float) (xySlider.position - zoom / 2)
                          + (float) pixel * ((float) zoom / (float) juce::jmax (1, xySlider.getWidth())));
}

void InputComponent::setInput (juce::File file, juce::int64 length, double rate, juce::int64 startSample,
                               juce::int64 endSample)
{
    // The window shows a new input twice (once taken over, once with the processor's state): a
    // thumbnail already being read from this very file is kept rather than read again from the start.
    const auto modified = file.getLastModificationTime();
    // A difference in file, modification time, length or rate, or a thumbnail with no channels,
    // starts a new read; otherwise the running read is kept.
    if (file != thumbnailFile || modified != thumbnailFileTime || length != lengthInSamples
        || !std::equal_to<double>() (rate, sampleRate) || thumbnail.getNumChannels() == 0)
        thumbnail.setSource (new juce::FileInputSource (file, false));
    thumbnailFile = file;
    thumbnailFileTime = modified;
    sampleRate = rate;
    lengthInSamples = length;

    // At least 0 to 1, so an empty or one-sample file still gives the slider a valid range; the
    // interval 1.0 keeps positions whole.
    xySlider.range
        = juce::NormalisableRange<double> (0.0, (double) juce::jmax<juce::int64> (1, length - 1), 1.0, 0.1);
    // The current zoom is applied again against the new range before the span becomes one second
    // of samples.
    xySlider.setZoom (xySlider.zoom);
    xySlider.setZoom ((int) rate);
    // position is the window's centre, so zoom / 2 puts the file's first sample at the left edge.
    xySlider.position = xySlider.zoom / 2;

    // Clamped at 0 so that with no file both markers rest on sample 0.
    const juce::int64 last = juce::jmax<juce::int64> (0, length - 1);
    startPosition = juce::jlimit<juce::int64> (0, last, startSample);
    endPosition = juce::jlimit<juce::int64> (0, last, endSample);
    // The kicks found in another file mean nothing here; this one's come later.
    kicks.clear();
    showMarkedRegion();
}

void InputComponent::setMarkers (juce::int64 startSample, juce::int64 endSample)
{
    const juce::int64 last = juce::jmax<juce::int64> (0, lengthInSamples - 1);
    startPosition = juce::jlimit<juce::int64> (0, last, startSample);
    endPosition = juce::jlimit<juce::int64> (0, last, endSample);
    showMarkedRegion();
}

void InputComponent::showMarkedRegion()
{
    // The view opens on the file's first second; markers beyond it (a restored region at 22 s, a
    // kick stepped to further on) would be out of sight, so the view moves to them, keeping its zoom.
    const juce::int64 half = xySlider.zoom / 2;
    const juce::int64 first = xySlider.position - half, last = xySlider.position + half;
    // The window reaches half a zoom each side of position; a marker outside it triggers the move.
    if (startPosition < first || endPosition > last)
    {
        // Midway between the markers, capped to int because position is an int; e.g. markers at
        // 968000 and 1012100 centre the view on 990050.
        xySlider.position = (int) juce::jmin<juce::int64> (std::numeric_limits<int>::max(),
                                                           startPosition + (endPosition - startPosition) / 2);
        xySlider.setZoom (xySlider.zoom); // keeps the view inside the file
    }
    updateMarkerPositionsOnScreen();
    repaint();
}

void InputComponent::setKicks (std::vector<juce::int64> onsets)
{
    kicks = std::move (onsets);
    repaint();
}

void InputComponent::resized()
{
    xySlider.setBounds (getLocalBounds());
    // Provisional x positions only: updateMarkerPositionsOnScreen below moves both markers onto
    // their samples.
    startMarker.setBounds (1, 0, 10, getHeight());
    endMarker.setBounds (40, 0, 10, getHeight());
    // The middle tab is two grid units wide and one high.
    middleMarker.setSize (2 * theme.gridUnitSlider, theme.gridUnitSlider);
    updateMarkerPositionsOnScreen();
}

void InputComponent::enablementChanged()
{
    // A disabled view takes no clicks, neither for itself nor for its markers.
    setInterceptsMouseClicks (isEnabled(), isEnabled());
    repaint();
}

void InputComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &thumbnail)
        repaint();
}

void InputComponent::placeOnSample (InputStartMarkerComponent& marker, juce::int64 sample)
{
    // setCentre keeps the marker's y, so only its column changes.
    marker.setCentre (pixelOf (sample));
    // Without a file there is no region to mark: the invitation to load one stands alone.
    marker.setVisible (lengthInSamples > 0 && getLocalBounds().contains (marker.getCentre(), 0));
}

void InputComponent::placeMiddleMarker()
{
    const int xs = pixelOf (startPosition), xe = pixelOf (endPosition);
    // The tab is centred between the markers' columns on the bottom edge; e.g. columns 100 and 300
    // with a 40-pixel tab put its left edge at 180.
    middleMarker.setTopLeftPosition (xs + (xe - xs) / 2 - middleMarker.getWidth() / 2,
                                     getHeight() - middleMarker.getHeight());
    middleMarker.setVisible (lengthInSamples > 0 && getLocalBounds().contains (middleMarker.getCentre(), 0));
}

void InputComponent::updateMarkerPositionsOnScreen()
{
    placeOnSample (startMarker, startPosition);
    placeOnSample (endMarker, endPosition);
    placeMiddleMarker();
}

void InputComponent::beginInteraction()
{
    settled = false;
}

void InputComponent::endInteraction (bool report)
{
    if (report)
        onChange();

    // Each interaction restarts the 100 ms wait, so the detailed drawing returns only after the
    // last one.
    debounceTimer.startTimer (100);
    repaint();
}

void InputComponent::startMarkerMoved()
{
    beginInteraction();
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    const juce::int64 oldStart = startPosition;

    // Without ALT the start may not pass the end: its left edge goes one pixel left of the end
    // marker's, so with equal widths its centre sits one column before the end's.
    if (startMarker.getCentre() >= endMarker.getCentre() && !alt)
        startMarker.setTopLeftPosition (endMarker.getX() - 1, startMarker.getY());

    startPosition = sampleAt (startMarker.getCentre());

    // A start dragged left of the file's first sample is pulled back to 0 and its marker is moved
    // onto it.
    if (startPosition < 0)
    {
        startPosition = 0;
        placeOnSample (startMarker, 0);
    }

    if (alt)
    {
        // With ALT the end moves by the same number of samples as the start, so the region keeps
        // its length unless the end reaches the file's limits.
        endPosition = juce::jlimit<juce::int64> (0, juce::jmax<juce::int64> (0, lengthInSamples - 1),
                                                 endPosition + (startPosition - oldStart));
        placeOnSample (endMarker, endPosition);
    }

    placeMiddleMarker();
    endInteraction (true);
}

void InputComponent::endMarkerMoved()
{
    beginInteraction();
    const bool alt = juce::ModifierKeys::currentModifiers.isAltDown();
    const juce::int64 oldEnd = endPosition;

    // The mirror of the start's rule: without ALT the end's left edge goes one pixel right of the
    // start marker's.
    if (endMarker.getCentre() <= startMarker.getCentre() && !alt)
        endMarker.setTopLeftPosition (startMarker.getX() + 1, endMarker.getY());

    // Not limited: a region may reach past the file's end, which the extraction allows for.
    endPosition = sampleAt (endMarker.getCentre());

    if (alt)
    {
        // With ALT the start follows the end's shift, limited to the file like every start
        // position.
        startPosition = juce::jlimit<juce::int64> (0, juce::jmax<juce::int64> (0, lengthInSamples - 1),
                                                   startPosition + (endPosition - oldEnd));
        placeOnSample (startMarker, startPosition);
    }

    placeMiddleMarker();
    endInteraction (true);
}

void InputComponent::middleMarkerMoved()
{
    beginInteraction();
    // The dragger moves the tab freely; this puts it back on the bottom edge so that only its x
    // counts.
    middleMarker.setTopLeftPosition (middleMarker.getX(), getHeight() - middleMarker.getHeight());

    const juce::int64 last = juce::jmax<juce::int64> (0, lengthInSamples - 1);
    const juce::int64 m = sampleAt (middleMarker.getCentre());
    // The region keeps its length around the new middle m: h samples before it and oldEnd -
    // oldStart - h after, which covers odd lengths; e.g. region 1000 to 2001 dropped at m 5000
    // becomes 4500 to 5501.
    const juce::int64 h = (endPosition - startPosition) / 2;
    const juce::int64 oldStart = startPosition, oldEnd = endPosition;

    // The m < h case keeps the start from going negative; near the file's end both positions are
    // limited to last, so the region shrinks there.
    startPosition = m < h ? 0 : juce::jmin (m - h, last);
    endPosition = juce::jlimit<juce::int64> (0, last, m + (oldEnd - oldStart - h));
    placeOnSample (startMarker, startPosition);
    placeOnSample (endMarker, endPosition);
    endInteraction (true);
}

void InputComponent::viewRangeChanged()
{
    // Scrolling or zooming moves the handles without reporting, as the samples they mark stay the
    // same; it still counts as an interaction, so the waveform stays in its cheap form until the
    // view rests.
    beginInteraction();
    updateMarkerPositionsOnScreen();
    endInteraction (false);
}

void InputComponent::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.fillAll (theme.backgroundColor);

    // With no channels yet the invitation text is drawn, and the code below still shades and ticks
    // over it.
    if (thumbnail.getNumChannels() == 0)
    {
        g.setColour (theme.fontDim1Color);
        g.setFont (theme.getFont());
        g.drawFittedText ("Load an audio file by dragging or using the file selector", getLocalBounds(),
                          juce::Justification::centred, 2);
    }

    const int zoom = xySlider.zoom;
    // The window in seconds for the thumbnail; e.g. position 22050 and zoom 44100 at 44100 Hz give
    // 0 to 1 s.
    const double start = (double) (xySlider.position - zoom / 2) / sampleRate;
    const double end = (double) (xySlider.position + zoom / 2) / sampleRate;
    g.setColour (theme.gfxMainColor);

    if (thumbnail.getNumChannels() > 0 && width > 0)
    {
        // Held while the window is refilled and its entries are drawn.
        const juce::ScopedLock lock (thumbnail.getLock());

        if (thumbnail.refillWindow (width, start, end))
        {
            const auto& window = thumbnail.getWindow();
            const auto clip = g.getClipBounds().getIntersection (getLocalBounds());
            // Only columns inside both the clip and the window are drawn, so a partial repaint
            // costs only its own columns.
            const int firstColumn = juce::jmax (0, clip.getX());
            const int endColumn = juce::jmin (clip.getRight(), window.getNumPixels());

            // Detailed needs a resting view and under 10 ms of audio per column; e.g. one second
            // over 441 columns is about 2.3 ms, ten seconds about 23 ms and gets the overview.
            if (settled && (end - start) / width < 0.01)
                drawDetailed (g, window, firstColumn, endColumn);
            else
                drawOverview (g, window, firstColumn, endColumn);
        }
    }

    // A disabled view shows only the waveform, with no shading and no kick ticks.
    if (!isEnabled())
        return;

    // What lies outside the marked region is darkened.
    const int xs = startMarker.getCentre(), xe = endMarker.getCentre();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x99));

    // The whole region lies off one side of the view, so every column is outside it.
    if (xs > width || xe < 0)
    {
        g.fillRect (getLocalBounds());
    }
    else
    {
        if (xs > 0 && xs < width)
            g.fillRect (0, 0, xs, height);

        // The end's own column stays unshaded; shading starts one column after it.
        if (xe >= 0 && xe < width)
            g.fillRect (xe + 1, 0, width - xe - 1, height);
    }

    // The kicks found in the file: short ticks along the bottom edge, over the shade:
    // they are there to find the kicks outside the marked region.
    if (!kicks.empty() && zoom > 0)
    {
        // The lower bound needs the kicks in ascending order; the loop then stops at the first
        // kick past the window's right edge.
        const auto from
            = std::lower_bound (kicks.begin(), kicks.end(), (juce::int64) xySlider.position - zoom / 2);
        // Two thirds of a grid unit high, and never less than 3 pixels.
        const int tick = juce::jmax (3, theme.gridUnitSlider * 2 / 3);
        juce::RectangleList<float> ticks;
        for (auto it = from; it != kicks.end() && *it <= (juce::int64) xySlider.position + zoom / 2; ++it)
            ticks.addWithoutMerging ({ (float) pixelOf (*it), (float) (height - tick), 2.0f, (float) tick });
        g.setColour (theme.accent2Color);
        g.fillRectList (ticks);
    }
}

void InputComponent::drawOverview (juce::Graphics& g, const CachedWindow& window, int firstColumn,
                                   int endColumn) const
{
    const float height = (float) getHeight();
    const float mid = height * 0.5f;
    // A level step is 1/256 of the height, so levels from -128 to 127 span it from bottom to top
    // around mid.
    const float scale = height * 0.00390625f;
    juce::RectangleList<float> columns;
    columns.ensureStorageAllocated (juce::jmax (0, endColumn - firstColumn));

    for (int x = firstColumn; x < endColumn; ++x)
    {
        // Only channel 0's entry is checked for content; a column without it is left empty.
        if (!window.getEntry (0, x).hasContent())
            continue;

        // Starts from the inverted range so the first channel's entry replaces both extremes; the
        // column then takes the widest over all channels.
        int low = 127, high = -128;

        for (int channel = 0; channel < window.getNumChannels(); ++channel)
        {
            const auto entry = window.getEntry (channel, x);
            low = juce::jmin (low, (int) entry.minValue);
            high = juce::jmax (high, (int) entry.maxValue);
        }

        // The half pixel each side keeps a silent column (low and high both 0) one pixel tall
        // instead of empty.
        const float upper = juce::jmax (0.0f, mid - (float) high * scale - 0.5f);
        const float lower = juce::jmin (height, mid - (float) low * scale + 0.5f);

        if (lower - upper > 0.0f)
            columns.addWithoutMerging ({ (float) x, upper, 1.0f, lower - upper });
    }

    // All columns in one fill: the cheap form that keeps dragging smooth on long files.
    g.fillRectList (columns);
}

void InputComponent::drawDetailed (juce::Graphics& g, const CachedWindow& window, int firstColumn,
                                   int endColumn) const
{
    const float height = (float) getHeight();
    const float mid = height * 0.5f;
    const float scale = height * 0.00390625f;
    const int zoom = xySlider.zoom;
    // Source samples per column: the window's seconds times the thumbnail's rate over the columns;
    // e.g. zoom 441 at 44100 Hz over 441 columns gives exactly 1.
    const double samplesPerPixel = (double) zoom / sampleRate * thumbnail.getSampleRate()
        / (double) juce::jmax (1, window.getNumPixels());

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x80));

    for (int channel = 0; channel < window.getNumChannels(); ++channel)
    {
        juce::Path path;
        // The path starts on the centre line at the first drawn column.
        path.startNewSubPath ((float) firstColumn, mid);
        int previousMin = 0, previousMax = 0;
        float previousLevel = 0.0f;

        for (int column = firstColumn; column < endColumn; ++column)
        {
            const auto entry = window.getEntry (channel, column);
            int low = entry.minValue, high = entry.maxValue;

            if (high <= low)
                low = high = 0;

            const float level = (float) (low + high) * 0.5f;
            const bool last = column == endColumn - 1;

            // At a sample or less per pixel neighbouring columns often repeat one sample; only the
            // changes are drawn, which leaves straight steps between the samples.
            if (samplesPerPixel > 1.0 || low != previousMin || high != previousMax || last)
            {
                const float x = (float) column;
                const float upper = juce::jmax (0.0f, mid - (float) high * scale);
                const float lower = juce::jmin (height, mid - (float) low * scale);

                // Each drawn column adds a stroke across its pixel from the side nearer the
                // previous level to the other, so the line follows the waveform's direction.
                if (level < previousLevel)
                {
                    path.lineTo (x - 0.5f, upper);
                    path.lineTo (x + 0.5f, lower);
                }
                else
                {
                    path.lineTo (x - 0.5f, lower);
                    path.lineTo (x + 0.5f, upper);
                }
            }

            // Kept for every column, drawn or not, so each comparison is against the direct
            // neighbour.
            previousMin = low;
            previousMax = high;
            previousLevel = level;
        }

        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
}
