#include "HostedState.h"

namespace
{
bool isVst3 (juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == "VST3";
}

bool isLv2 (juce::AudioPluginInstance& instance)
{
    return instance.getPluginDescription().pluginFormatName == "LV2";
}

// JUCE's LV2 wrapper stores the plug-in's block as one string property, in JUCE's own base64
// alphabet (no quotes, no backslashes), under a key ending in "StateString". The state document is
// Turtle written by lilv; the property's literal is the first quoted string after that key.
struct LiteralRange
{
    int begin = -1;
    int end = -1;
};

LiteralRange findStateLiteral (const juce::String& turtle)
{
    const auto key = turtle.indexOf ("StateString");
    if (key < 0)
        return {};
    const auto open = turtle.indexOfChar (key, '"');
    if (open < 0)
        return {};
    const auto close = turtle.indexOfChar (open + 1, '"');
    if (close < 0)
        return {};
    return { open + 1, close };
}

// The VST3 component state as JUCE's wrapper writes it: the plug-in's block, then a private
// section that ends with this marker. The plug-in's own envelope carries its length, so the
// private tail can stay attached.
constexpr const char* vst3StateTag = "IComponent";
} // namespace

namespace HostedState
{
juce::MemoryBlock wrap (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock result;

    if (isVst3 (instance))
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement (vst3StateTag)->addTextElement (pluginState.toBase64Encoding());
        juce::AudioProcessor::copyXmlToBinary (state, result);
    }
    else if (isLv2 (instance))
    {
        juce::MemoryBlock current;
        instance.getStateInformation (current);
        auto turtle = current.toString();
        const auto range = findStateLiteral (turtle);
        if (range.begin < 0)
            return {};
        turtle = turtle.replaceSection (range.begin, range.end - range.begin, pluginState.toBase64Encoding());
        result.append (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    }

    return result;
}

juce::MemoryBlock unwrap (juce::AudioPluginInstance& instance, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;

    if (isVst3 (instance))
    {
        const auto xml
            = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr)
            return {};
        if (auto* component = xml->getChildByName (vst3StateTag))
            if (!result.fromBase64Encoding (component->getAllSubText()))
                return {};
    }
    else if (isLv2 (instance))
    {
        const auto turtle = hostState.toString();
        const auto range = findStateLiteral (turtle);
        if (range.begin < 0 || !result.fromBase64Encoding (turtle.substring (range.begin, range.end)))
            return {};
    }

    return result;
}

std::unique_ptr<juce::XmlElement> readPluginXml (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    const auto pluginState = unwrap (instance, hostState);
    return juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
}
} // namespace HostedState
