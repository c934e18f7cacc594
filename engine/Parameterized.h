#pragma once

// Root of every processor and actor: a reference-counted object with a
// virtual destructor and nothing else.
//
// Holders keep processors through juce::ReferenceCountedObjectPtr; the count
// is atomic, so references may be taken and dropped on any thread. Whoever
// drops the last reference deletes the object, so the engine arranges that
// the audio thread never holds the last one (replaced processors go through
// the deferred-release list and die on the message thread).

#include <juce_core/juce_core.h>

class Parameterized : public juce::ReferenceCountedObject
{
public:
    ~Parameterized() override = default;
};
