#pragma once

/** Small helpers shared by the extraction stages. */
namespace PipelineConstants
{
/** The Extractor's signal functions declare reference parameters that they only read. This hands
    them a stage's const input without copying it; never use it for an argument that is written. */
template <typename T> T& readOnlyArgument (const T& value)
{
    return const_cast<T&> (value);
}
} // namespace PipelineConstants
